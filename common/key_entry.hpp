#pragma once

#include <optional>
#include <string_view>

#include "common/console.hpp"
#include "common/key_string.hpp"

namespace common {

// What the key entry dialog talks to: texts out, single keystrokes in, and
// the echo of each keystroke on the console it came from.
class key_console {
 public:
  virtual ~key_console() = default;
  virtual void print(std::string_view text) = 0;
  // The next keystroke's code, 0 to 255, or -1 when none can be read.
  virtual int read_key() = 0;
  virtual void echo(std::string_view keystroke) = 0;
};

// Runs the dialog until a key is accepted; nullopt when the console could
// not be read. Every keystroke is echoed, and the key shown back, with its
// control characters in caret notation (^A, ^[, ^?); Enter stays a carriage
// return and every other byte is shown as typed.
std::optional<key_string> run_key_dialog(key_console& console);

// The dialog on the real console: texts on standard output, keystrokes from
// the controlling terminal and echoed there. Without a readable console the
// run ends with status 1 and the incomplete output removed.
key_string enter_key();

// Prints `question` with `name` in it and takes one keystroke from the
// console, echoed as the key dialog echoes it, then a line end: whether it
// was Y or y. nullopt when there is no console to ask, or it failed.
std::optional<bool> ask_at_console(name_format question, std::string_view name);

}  // namespace common
