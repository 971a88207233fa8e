#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <string>

#include "common/console.hpp"

// The one place that knows which output file is incomplete and which terminal
// settings must come back: from the moment the temporary output is created
// until it is renamed into place, a signal that ends the process, a fatal
// error or a failure removes it, so a user is never left with an output that
// looks complete and an earlier output is never lost.
namespace common {

// Installs the handlers of every signal whose default action ends the
// process. Each puts the terminal back, removes the temporary output and then
// ends the process by its own signal. A signal that was ignored stays
// ignored; SIGXFSZ is ignored, so that a file size limit is a failed write.
// Also turns core dumps off (a core would hold the key) and makes an uncaught
// exception (std::bad_alloc) end the run like a failed write.
void install_run_signals();

// Blocks the signals that may come at any moment around a step that must not
// be cut in two (creating the temporary output and guarding it, renaming it);
// the destructor puts the mask back as it was.
class run_signals_held {
 public:
  run_signals_held();
  ~run_signals_held();
  run_signals_held(const run_signals_held&) = delete;
  run_signals_held& operator=(const run_signals_held&) = delete;

 private:
  sigset_t saved_{};
};

// The longest temporary path that can be guarded (the handler keeps it in a
// fixed buffer, with its terminating zero).
inline constexpr std::size_t max_guarded_path = 4096 + 64;

// From now on `temp_path` names the incomplete output of the final name
// `output_name`. Call with the run's signals held.
void guard_output(const std::string& temp_path, const std::string& output_name);
// The output is in place: nothing is removed any more.
void release_output();
// Removes the guarded temporary output, if any.
void remove_output();

// From now on a signal or a fatal error puts `settings` back on the terminal
// `fd` before it ends the process; release_terminal ends that.
void guard_terminal(int fd, const struct termios& settings);
void release_terminal();

// What a failed write, close or rename of the output says, and a fatal error.
inline constexpr const char* write_failure = "Could not write output file %s";

// Prints `format` with `name` in its "%s", removes the incomplete output and
// ends the process with status 1.
[[noreturn]] void fail_run(name_format format, const std::string& name);

}  // namespace common
