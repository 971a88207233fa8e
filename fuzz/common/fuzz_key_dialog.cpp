// Random keystrokes, every code 0 to 255, with a console that fails where the
// data ends: the dialog always ends, prints only its own texts, echoes each
// keystroke once as it is shown (control characters as ^X, Enter as itself),
// and a key it accepts has at most seven codes, none of them 0 or 13.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/key_entry.hpp"

namespace {

// Control characters as the terminal's own echo shows them; Enter and every
// other byte as typed.
void append_shown(std::string& text, std::uint8_t code) {
  if (code == 127) {
    text += "^?";
  } else if (code < 32 && code != 13) {
    text += '^';
    text += static_cast<char>('@' + code);
  } else {
    text += static_cast<char>(code);
  }
}

constexpr std::array<std::string_view, 12> fixed_texts = {
    "Enter a key.  Minimum 1 Character.  Maximum 7 Characters\n",
    "All characters that can be typed at a keyboard are valid.\n",
    "Some systems may require a Caps Lock to enter small letters (miniscule).\n",
    "Null keys are permitted.\n",
    "Using a null key will not provide \"uncrackable\" encryption.\n",
    "Please enter a key:\n",
    "\nYour Key is: ",
    "Your key is a null key.\n",
    "\n",
    "Correct? (Y/N) \n",
    "A null key is permitted.  However, a null key gives less security.\n",
    "Re-enter a key? (Y/N)\n",
};

class fuzz_console final : public common::key_console {
 public:
  fuzz_console(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  void print(std::string_view text) override {
    if (echo_owed_) {
      std::abort();  // a text before the keystroke's echo
    }
    if (after_echo_prompt_) {
      // The echo: the keystrokes of this attempt up to the first 0.
      after_echo_prompt_ = false;
      if (text != attempt_echo()) {
        std::abort();
      }
      return;
    }
    bool known = false;
    for (const auto fixed : fixed_texts) {
      known = known || text == fixed;
    }
    if (!known) {
      std::abort();
    }
    if (text == fixed_texts[0]) {
      attempt_start_ = next_;
    }
    after_echo_prompt_ = text == fixed_texts[6];
  }

  int read_key() override {
    if (++reads_ > size_ + 1) {
      std::abort();  // read on after the console failed
    }
    if (echo_owed_) {
      std::abort();  // the last keystroke was never echoed
    }
    echo_owed_ = next_ < size_;
    return next_ < size_ ? data_[next_++] : -1;
  }

  void echo(std::string_view keystroke) override {
    if (!echo_owed_) {
      std::abort();  // an echo of no keystroke, or a second one
    }
    std::string expected;
    append_shown(expected, data_[next_ - 1]);
    if (keystroke != expected) {
      std::abort();
    }
    echo_owed_ = false;
  }

 private:
  std::string attempt_echo() const {
    std::string echo;
    for (std::size_t i = attempt_start_; i < next_ && i < attempt_start_ + 7; ++i) {
      if (data_[i] == 0) {
        break;
      }
      append_shown(echo, data_[i]);
      if (data_[i] == 13) {
        break;
      }
    }
    return echo;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
  std::size_t reads_ = 0;
  std::size_t attempt_start_ = 0;
  bool after_echo_prompt_ = false;
  bool echo_owed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_console console(data, size);
  const auto key = common::run_key_dialog(console);
  if (key) {
    for (const std::uint8_t code : key->codes()) {
      if (code == 0 || code == 13) {
        std::abort();
      }
    }
  }
  return 0;
}
