#include "common/run_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "common/console.hpp"
#include "common/progress.hpp"

namespace common {
namespace {

// Signals that may come at any moment from outside (or from abort()), whose
// default action ends the process; the real-time signals join them.
constexpr std::array async_signals = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGABRT,   SIGUSR1, SIGUSR2, SIGPIPE,
    SIGALRM,   SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Signals raised by a fault of the thread itself, or sent by kill. Held
// like the others: a real fault that comes while they are blocked ends the
// process at once, without a handler, and one sent by kill waits its turn.
constexpr std::array fault_signals = {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

// Read by the handler: fixed buffers and flags only. The folder and the bare
// name, never a path: whoever may swap a folder on the typed path cannot
// steer the removal elsewhere.
volatile std::sig_atomic_t guarded_folder = -1;  // an incomplete output is open
volatile std::sig_atomic_t output_named = 0;     // and stands under guarded_name
std::array<char, NAME_MAX + 1> guarded_name{};
struct stat guarded_identity {};
struct termios guarded_settings {};
volatile std::sig_atomic_t guarded_terminal = -1;

// Only for the message of a fatal error, never read by the handler.
std::string guarded_output_name;

// Room for the handler when the fault is a stack that ran out.
alignas(16) std::array<std::uint8_t, std::size_t{64} * 1024> handler_stack{};

sigset_t held_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : async_signals) {
    sigaddset(&set, sig);
  }
  for (const int sig : fault_signals) {
    sigaddset(&set, sig);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    sigaddset(&set, sig);
  }
  return set;
}

// Async-signal-safe. What stands under the hidden name is removed only while
// it is still the file the run wrote.
void remove_named_output() {
  const int folder = guarded_folder;
  if (folder < 0 || output_named == 0) {
    return;
  }
  struct stat info {};
  if (fstatat(folder, guarded_name.data(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      info.st_dev == guarded_identity.st_dev && info.st_ino == guarded_identity.st_ino) {
    unlinkat(folder, guarded_name.data(), 0);
  }
}

// Async-signal-safe: only write, tcsetattr, fstatat and unlinkat on data set
// up beforehand. An output without a name goes with the process by itself.
void undo_run() {
  erase_progress_on_signal();
  const int fd = guarded_terminal;
  if (fd >= 0) {
    while (tcsetattr(fd, TCSANOW, &guarded_settings) != 0 && errno == EINTR) {
    }
  }
  remove_named_output();
}

extern "C" void on_run_signal(int sig) {
  undo_run();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(sig, &default_action, nullptr);
  // Still blocked inside the handler: delivered, with its default action,
  // as soon as the handler returns.
  raise(sig);
}

void catch_signal(int sig, const sigset_t& mask) {
  struct sigaction old_action {};
  sigaction(sig, nullptr, &old_action);
  if (old_action.sa_handler == SIG_IGN) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = on_run_signal;
  action.sa_mask = mask;
  action.sa_flags = SA_ONSTACK;
  sigaction(sig, &action, nullptr);
}

// The reason line, written piece by piece where too little memory is left
// to put it together.
void tell_out_of_memory(const std::string& name) {
  const char* const why = std::strerror(ENOMEM);
  try {
    tell(name, why);
  } catch (const std::bad_alloc&) {
    const std::string_view program = program_name();
    const std::array<iovec, 6> parts = {{
        {const_cast<char*>(program.data()), program.size()},
        {const_cast<char*>(": "), 2},
        {const_cast<char*>(name.data()), name.size()},
        {const_cast<char*>(": "), 2},
        {const_cast<char*>(why), std::strlen(why)},
        {const_cast<char*>("\n"), 1},
    }};
    [[maybe_unused]] const ssize_t ignored = writev(STDERR_FILENO, parts.data(), parts.size());
  }
}

// An uncaught exception (memory that ran out) ends the run like a failed
// write instead of an abort.
[[noreturn]] void on_fatal_error() {
  const sigset_t set = held_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const bool had_output = guarded_folder >= 0;
  undo_run();
  guarded_folder = -1;
  if (had_output) {
    tell_out_of_memory(guarded_output_name);
    say(write_failure, guarded_output_name);
  }
  std::_Exit(1);
}

// A core file would hold the key. A core piped to a program ignores the
// size limit, so the process is also marked as not dumpable.
void turn_core_dumps_off() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace

void install_run_signals() {
  turn_core_dumps_off();
  std::set_terminate(on_fatal_error);
  stack_t alternate{};
  alternate.ss_sp = handler_stack.data();
  alternate.ss_size = handler_stack.size();
  sigaltstack(&alternate, nullptr);
  // Job control stays blocked in the handler, so that putting the terminal
  // back from the background is not turned into a stop.
  sigset_t mask = held_signal_set();
  for (const int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaddset(&mask, sig);
  }
  for (const int sig : async_signals) {
    catch_signal(sig, mask);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    catch_signal(sig, mask);
  }
  for (const int sig : fault_signals) {
    catch_signal(sig, mask);
  }
  // A file size limit then shows as a failed write, reported like a full disk.
  signal(SIGXFSZ, SIG_IGN);
}

run_signals_held::run_signals_held() {
  const sigset_t set = held_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

run_signals_held::~run_signals_held() {
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

// The name of the output first: copying it may run out of memory, and
// nothing is guarded yet then.
void guard_output(int folder_fd, const std::string& output_name) {
  guarded_output_name = output_name;
  output_named = 0;
  guarded_folder = folder_fd;
}

void name_output(std::string_view temp_name, const struct stat& identity) {
  const std::size_t size = std::min(temp_name.size(), guarded_name.size() - 1);
  std::memcpy(guarded_name.data(), temp_name.data(), size);
  guarded_name[size] = '\0';
  guarded_identity = identity;
  output_named = 1;
}

void release_output() {
  guarded_folder = -1;
  output_named = 0;
}

void remove_output() {
  const run_signals_held held;
  remove_named_output();
  release_output();
}

void guard_terminal(int fd, const struct termios& settings) {
  const run_signals_held held;
  guarded_settings = settings;
  guarded_terminal = fd;
}

void release_terminal() {
  guarded_terminal = -1;
}

void fail_run(name_format format, const std::string& name, std::string_view why) {
  remove_output();
  tell(name, why);
  say(format, name);
  std::exit(1);
}

}  // namespace common
