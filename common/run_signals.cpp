#include "common/run_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>

#include "common/console.hpp"

namespace common {
namespace {

constexpr std::array run_signal_list = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Read by the signal handler: a path kept alive by guarded_path, and a flag.
std::string guarded_path;
volatile std::sig_atomic_t output_guarded = 0;

extern "C" void on_run_signal(int sig) {
  if (output_guarded != 0) {
    unlink(guarded_path.c_str());
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(sig, &default_action, nullptr);
  // Still blocked inside the handler: delivered, with its default action,
  // as soon as the handler returns.
  raise(sig);
}

sigset_t run_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : run_signal_list) {
    sigaddset(&set, sig);
  }
  return set;
}

}  // namespace

void install_run_signals() {
  for (const int sig : run_signal_list) {
    struct sigaction old_action {};
    sigaction(sig, nullptr, &old_action);
    if (old_action.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = on_run_signal;
    action.sa_mask = run_signal_set();
    sigaction(sig, &action, nullptr);
  }
  // A file size limit then shows as a failed write, reported like a full disk.
  signal(SIGXFSZ, SIG_IGN);
}

run_signals_held::run_signals_held() {
  const sigset_t set = run_signal_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

run_signals_held::~run_signals_held() {
  const sigset_t set = run_signal_set();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void guard_output(const std::string& path, bool regular_file) {
  const run_signals_held held;
  guarded_path = path;
  output_guarded = regular_file ? 1 : 0;
}

void release_output() {
  output_guarded = 0;
}

void remove_output() {
  const run_signals_held held;
  if (output_guarded != 0) {
    unlink(guarded_path.c_str());
    output_guarded = 0;
  }
}

void fail_run(name_format format, const std::string& name) {
  remove_output();
  say(format, name);
  std::exit(1);
}

}  // namespace common
