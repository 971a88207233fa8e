#include "common/key_entry.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/console.hpp"
#include "common/run_signals.hpp"
#include "common/terminal.hpp"

namespace common {
namespace {

constexpr int enter = 13;
constexpr std::size_t slot_count = 15;
constexpr std::size_t keystroke_limit = 7;

using key_slots = std::array<std::int32_t, slot_count>;

constexpr std::array<std::string_view, 6> instruction_lines = {
    "Enter a key.  Minimum 1 Character.  Maximum 7 Characters\n",
    "All characters that can be typed at a keyboard are valid.\n",
    "Some systems may require a Caps Lock to enter small letters (miniscule).\n",
    "Null keys are permitted.\n",
    "Using a null key will not provide \"uncrackable\" encryption.\n",
    "Please enter a key:\n",
};

constexpr std::array<std::string_view, 4> null_key_warning = {
    "Your key is a null key.\n",
    "A null key is permitted.  However, a null key gives less security.\n",
    "Using a null key will not provide \"uncrackable\" encryption.\n",
    "Re-enter a key? (Y/N)\n",
};

bool is_yes(int answer) {
  return (answer & 0xFF) == 'Y' || (answer & 0xFF) == 'y';
}
bool is_no(int answer) {
  return (answer & 0xFF) == 'N' || (answer & 0xFF) == 'n';
}

// A terminal has no glyph for a control character, and an Escape sent back
// would start a command, so those are shown as the terminal's own echo shows
// them: ^@ to ^_, and ^? for DEL. Enter stays a carriage return: it ends the
// echo line as it always has. Other bytes are shown as typed.
class shown_keystroke {
 public:
  constexpr explicit shown_keystroke(std::uint8_t code) {
    constexpr std::uint8_t del = 127;
    if (code < 32 && code != enter) {
      text_ = {'^', static_cast<char>(code + 64)};
      size_ = 2;
    } else if (code == del) {
      text_ = {'^', '?'};
      size_ = 2;
    } else {
      text_ = {static_cast<char>(code), '\0'};
      size_ = 1;
    }
  }
  constexpr std::string_view text() const { return {text_.data(), size_}; }

 private:
  std::array<char, 2> text_{};
  std::size_t size_ = 0;
};

// The slots up to the first that holds 0, each as it was echoed.
std::string echo_text(const key_slots& slots) {
  std::string text;
  for (std::size_t i = 0; slots[i] != 0; ++i) {
    text += shown_keystroke(static_cast<std::uint8_t>(slots[i])).text();
  }
  return text;
}

// The next keystroke, echoed; -1 when the console failed.
int read_echoed_key(key_console& console) {
  const int code = console.read_key();
  if (code >= 0) {
    console.echo(shown_keystroke(static_cast<std::uint8_t>(code)).text());
  }
  return code;
}

key_string accepted_key(const key_slots& slots) {
  std::array<std::uint8_t, key_string::max_length> codes{};
  std::size_t length = 0;
  while (length < key_string::max_length && slots[length] != 0 && slots[length] != enter) {
    codes[length] = static_cast<std::uint8_t>(slots[length]);
    ++length;
  }
  return key_string(std::span<const std::uint8_t>(codes.data(), length));
}

// One attempt: the slots it filled and whether it was accepted; nullopt when
// the console failed.
struct attempt_result {
  key_slots slots{};
  bool accepted = false;
};

std::optional<attempt_result> run_attempt(key_console& console) {
  attempt_result attempt;
  for (const auto line : instruction_lines) {
    console.print(line);
  }
  for (std::size_t i = 0; i < keystroke_limit; ++i) {
    const int code = read_echoed_key(console);
    if (code < 0) {
      return std::nullopt;
    }
    attempt.slots[i] = code;
    if (code == enter) {
      break;
    }
  }
  const bool null_key = attempt.slots[0] == enter;
  console.print("\nYour Key is: ");
  console.print(echo_text(attempt.slots));
  console.print(null_key ? "Your key is a null key.\n" : "\n");
  console.print("Correct? (Y/N) \n");
  const int answer = read_echoed_key(console);
  if (answer < 0) {
    return std::nullopt;
  }
  console.print("\n");
  if (is_no(answer)) {
    return attempt;
  }
  if (null_key) {
    for (const auto line : null_key_warning) {
      console.print(line);
    }
    const int reentry = read_echoed_key(console);
    if (reentry < 0) {
      return std::nullopt;
    }
    console.print("\n");
    attempt.accepted = is_no(reentry) && is_yes(answer);
  } else {
    attempt.accepted = is_yes(answer);
  }
  return attempt;
}

// The console the keys come from, as a failure names it.
constexpr std::string_view console_device = "/dev/tty";

class terminal_console final : public key_console {
 public:
  bool ready() const { return keys_.ready(); }
  // Why the console gave no key, told at `where`.
  void tell_failure(std::string_view where) const {
    if (keys_.ended()) {
      tell({}, "the console ended at " + std::string(where));
    } else {
      tell(console_device, keys_.failure());
    }
  }
  void print(std::string_view text) override { say(text); }
  int read_key() override { return keys_.read_key(); }
  void echo(std::string_view keystroke) override { keys_.echo(keystroke); }

 private:
  console_keys keys_;
};

}  // namespace

std::optional<key_string> run_key_dialog(key_console& console) {
  for (;;) {
    const std::optional<attempt_result> attempt = run_attempt(console);
    if (!attempt) {
      return std::nullopt;
    }
    if (attempt->accepted) {
      return accepted_key(attempt->slots);
    }
  }
}

key_string enter_key() {
  std::optional<key_string> key;
  {
    terminal_console console;
    // Without a console, say so before the dialog asks for what cannot come.
    if (console.ready()) {
      key = run_key_dialog(console);
    }
    if (!key) {
      remove_output();
      console.tell_failure("the key dialog");
    }
  }
  if (!key) {
    say("Could not read from the console");
    std::exit(1);
  }
  return *key;
}

std::optional<bool> ask_at_console(name_format question, std::string_view name) {
  terminal_console console;
  if (!console.ready()) {
    return std::nullopt;
  }
  say(question, name);
  const int answer = read_echoed_key(console);
  if (answer < 0) {
    console.tell_failure("the replace question");
    return std::nullopt;
  }
  // The line end belongs to the echo: standard output holds the question
  // alone, and where it is a file no empty line follows there.
  console.echo("\n");
  return is_yes(answer);
}

}  // namespace common
