#pragma once

#include <optional>
#include <string_view>

#include "common/key_string.hpp"

namespace common {

// How a program prints the key back. Both put the same characters on the
// console; they differ in how the program holds its key slots.
enum class key_echo {
  each_character,  // each slot printed with "%c"
  as_string,       // the slots printed with "%s" as one zero-ended string
};

// What the key entry dialog talks to: texts out, single keystrokes in.
class key_console {
 public:
  virtual ~key_console() = default;
  virtual void print(std::string_view text) = 0;
  // The next keystroke's code, 0 to 255, or -1 when none can be read.
  virtual int read_key() = 0;
};

// Runs the dialog until a key is accepted; nullopt when the console could
// not be read.
std::optional<key_string> run_key_dialog(key_console& console, key_echo echo);

// The dialog on the real console: texts on standard output, keystrokes from
// the controlling terminal. Without a readable console the run ends with
// status 1 and the incomplete output removed.
key_string enter_key(key_echo echo);

}  // namespace common
