#include "common/run_signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/console.hpp"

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

// Signals raised by a fault of the thread itself. They are never held: one
// that comes while blocked ends the process without a handler.
constexpr std::array fault_signals = {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

// Read by the handler: fixed buffers and flags only.
std::array<char, max_guarded_path> guarded_path{};
volatile std::sig_atomic_t output_guarded = 0;
struct termios guarded_settings {};
volatile std::sig_atomic_t guarded_terminal = -1;

// Only for the message of a fatal error, never read by the handler.
std::string guarded_output_name;

// Room for the handler when the fault is a stack that ran out.
alignas(16) std::array<std::uint8_t, std::size_t{64} * 1024> handler_stack{};

sigset_t async_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : async_signals) {
    sigaddset(&set, sig);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    sigaddset(&set, sig);
  }
  return set;
}

// Async-signal-safe: only tcsetattr and unlink on data set up beforehand.
void undo_run() {
  const int fd = guarded_terminal;
  if (fd >= 0) {
    while (tcsetattr(fd, TCSANOW, &guarded_settings) != 0 && errno == EINTR) {
    }
  }
  if (output_guarded != 0) {
    unlink(guarded_path.data());
  }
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

// An uncaught exception (memory that ran out) ends the run like a failed
// write instead of an abort.
[[noreturn]] void on_fatal_error() {
  const sigset_t set = async_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const bool had_output = output_guarded != 0;
  undo_run();
  output_guarded = 0;
  if (had_output) {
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
  sigset_t mask = async_signal_set();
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
  const sigset_t set = async_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

run_signals_held::~run_signals_held() {
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

// The path first: copying the name may run out of memory, and the file is
// then removed all the same.
void guard_output(const std::string& temp_path, const std::string& output_name) {
  const std::size_t size = std::min(temp_path.size(), guarded_path.size() - 1);
  std::memcpy(guarded_path.data(), temp_path.data(), size);
  guarded_path[size] = '\0';
  output_guarded = 1;
  guarded_output_name = output_name;
}

void release_output() {
  output_guarded = 0;
}

void remove_output() {
  const run_signals_held held;
  if (output_guarded != 0) {
    unlink(guarded_path.data());
    output_guarded = 0;
  }
}

void guard_terminal(int fd, const struct termios& settings) {
  const run_signals_held held;
  guarded_settings = settings;
  guarded_terminal = fd;
}

void release_terminal() {
  guarded_terminal = -1;
}

void fail_run(name_format format, const std::string& name) {
  remove_output();
  say(format, name);
  std::exit(1);
}

}  // namespace common
