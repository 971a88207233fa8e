#include "common/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/run_signals.hpp"

namespace common {
namespace {

// The signals that would stop the process with the terminal in keystroke
// mode. Those that end the run put the terminal back through run_signals.
constexpr std::array caught_signals = {SIGTSTP, SIGTTIN, SIGTTOU};

volatile std::sig_atomic_t caught_signal = 0;
std::array<struct sigaction, caught_signals.size()> saved_actions{};

extern "C" void record_signal(int sig) {
  caught_signal = sig;
}

}  // namespace

int set_attributes(int fd, const struct termios& settings) {
  int result = 0;
  while ((result = tcsetattr(fd, TCSANOW, &settings)) != 0 && errno == EINTR) {
  }
  return result;
}

console_keys::console_keys() {
  fd_ = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    failure_ = errno;
  } else if (!enter_keystroke_mode()) {
    failure_ = errno;
    close(fd_);
    fd_ = -1;
  }
}

console_keys::~console_keys() {
  if (fd_ >= 0) {
    leave_keystroke_mode();
    close(fd_);
  }
}

// The terminal is switched before the handlers go in, so that a background
// job is stopped by job control here instead of reading a key. The settings
// to put back are handed to run_signals before the switch, so that no signal
// can end the run with the terminal switched.
bool console_keys::enter_keystroke_mode() {
  if (tcgetattr(fd_, &saved_) != 0) {
    return false;
  }
  struct termios keystroke = saved_;
  keystroke.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
  keystroke.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP));
  keystroke.c_cc[VMIN] = 1;
  keystroke.c_cc[VTIME] = 0;
  guard_terminal(fd_, saved_);
  if (set_attributes(fd_, keystroke) != 0) {
    release_terminal();
    return false;
  }
  caught_signal = 0;
  struct sigaction action {};
  action.sa_handler = record_signal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < caught_signals.size(); ++i) {
    sigaction(caught_signals[i], &action, &saved_actions[i]);
  }
  // Held back except while waiting for a key, so that none slips in between
  // the test of caught_signal and the wait.
  const sigset_t caught = signal_set(caught_signals);
  pthread_sigmask(SIG_BLOCK, &caught, &saved_mask_);
  in_keystroke_mode_ = true;
  return true;
}

void console_keys::leave_keystroke_mode() {
  if (!in_keystroke_mode_) {
    return;
  }
  in_keystroke_mode_ = false;
  set_attributes(fd_, saved_);
  release_terminal();
  for (std::size_t i = 0; i < caught_signals.size(); ++i) {
    sigaction(caught_signals[i], &saved_actions[i], nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
}

// With the terminal and the handlers as they were, the signal does what it
// would have done: stop the process, or nothing if it was ignored. A process
// that is continued goes back to keystroke mode.
void console_keys::resend_caught_signal() {
  const int sig = caught_signal;
  caught_signal = 0;
  leave_keystroke_mode();
  kill(getpid(), sig);
  if (!enter_keystroke_mode()) {
    failure_ = errno;
    close(fd_);
    fd_ = -1;
  }
}

int console_keys::read_key() {
  while (fd_ >= 0) {
    if (caught_signal != 0) {
      resend_caught_signal();
      continue;
    }
    struct pollfd wait_for_key {
      fd_, POLLIN, 0
    };
    if (ppoll(&wait_for_key, 1, nullptr, &saved_mask_) < 0) {
      if (errno == EINTR) {
        continue;
      }
      failure_ = errno;
      return -1;
    }
    std::uint8_t key = 0;
    const ssize_t got = read(fd_, &key, 1);
    if (got == 1) {
      return key;
    }
    // A terminal that has hung up reads as its end, by 0 or by EIO,
    // whichever the hang-up's moment gives.
    if (got == 0 || errno == EIO) {
      failure_ = 0;
      return -1;
    }
    if (errno != EINTR && errno != EAGAIN) {
      failure_ = errno;
      return -1;
    }
  }
  return -1;
}

std::string_view console_keys::failure() const {
  return failure_ != 0 ? std::strerror(failure_) : "the console has ended";
}

void console_keys::echo(std::string_view text) {
  while (fd_ >= 0 && !text.empty()) {
    const ssize_t put = write(fd_, text.data(), text.size());
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return;  // an echo that cannot be shown does not stop the dialog
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace common
