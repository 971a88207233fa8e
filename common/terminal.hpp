#pragma once

#include <signal.h>
#include <termios.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace common {

// tcsetattr(fd, TCSANOW), again where a signal cut it short: 0, or -1 with
// errno.
int set_attributes(int fd, const struct termios& settings);

// The given signals as one set.
template <std::size_t n>
sigset_t signal_set(const std::array<int, n>& signals) {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : signals) {
    sigaddset(&set, sig);
  }
  return set;
}

// Single keystrokes from the console itself (/dev/tty), never from standard
// input. While it lives the terminal gives each key at once, unedited, Enter
// as 13, and echoes nothing: the caller echoes each key as it shows it. The
// previous settings come back when it ends and before any signal that would
// leave them changed takes effect. Ctrl-C, Ctrl-\ and Ctrl-Z keep their
// meaning; after a stop and a continue the keystroke mode comes back.
class console_keys {
 public:
  console_keys();
  ~console_keys();
  console_keys(const console_keys&) = delete;
  console_keys& operator=(const console_keys&) = delete;

  // Whether there is a console to read from at all.
  bool ready() const { return fd_ >= 0; }

  // The code of the next key, 0 to 255; -1 when the console cannot be read
  // (there is none, it failed, or it ended).
  int read_key();
  // Why there is no console or the last read_key gave -1.
  std::string_view failure() const;
  // Whether that was the console's end rather than a failure.
  bool ended() const { return failure_ == 0; }
  // Shows `text` on the console, as the echo of a key.
  void echo(std::string_view text);

 private:
  bool enter_keystroke_mode();
  void leave_keystroke_mode();
  void resend_caught_signal();

  int fd_ = -1;
  int failure_ = 0;  // the errno of the failure; 0 when the console ended
  bool in_keystroke_mode_ = false;
  struct termios saved_ {};
  sigset_t saved_mask_{};
};

}  // namespace common
