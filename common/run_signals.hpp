#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <string>
#include <string_view>

#include "common/console.hpp"

// The one place that knows which output file is incomplete and which terminal
// settings must come back: from the moment the temporary output is created
// until it is linked or renamed into place, a signal that ends the process, a
// fatal error or a failure removes it, so a user is never left with an output
// that looks complete and an earlier output is never lost.
namespace common {

// Installs the handlers of every signal whose default action ends the
// process. Each puts the terminal back, removes the temporary output and then
// ends the process by its own signal. A signal that was ignored stays
// ignored; SIGXFSZ is ignored, so that a file size limit is a failed write.
// Also turns core dumps off (a core would hold the key) and makes an uncaught
// exception (std::bad_alloc) end the run like a failed write.
void install_run_signals();

// Blocks every signal that may end the process around a step that must not
// be cut in two (creating the temporary output, naming or linking it,
// renaming it), the fault signals too: one sent by kill waits, while a fault
// of the processor still ends the process at once, without a handler. The
// destructor puts the mask back as it was.
class run_signals_held {
 public:
  run_signals_held();
  ~run_signals_held();
  run_signals_held(const run_signals_held&) = delete;
  run_signals_held& operator=(const run_signals_held&) = delete;

 private:
  sigset_t saved_{};
};

// From now on an incomplete output of `output_name` is open, or about to be
// created, in the folder `folder_fd`; it has no name yet (see name_output).
// Call before creating it; it copies `output_name`, which may run out of
// memory.
void guard_output(int folder_fd, const std::string& output_name);
// The incomplete output now stands in its folder under the hidden
// `temp_name`, as the file `identity`: that name is removed on every way out,
// as long as it still holds that file. Call with the run's signals held.
void name_output(std::string_view temp_name, const struct stat& identity);
// The output is in place, or what stands under its hidden name is no longer
// the run's: nothing is removed any more.
void release_output();
// Removes the guarded temporary output, if it has a name and it is still
// the run's own.
void remove_output();

// From now on a signal or a fatal error puts `settings` back on the terminal
// `fd` before it ends the process; release_terminal ends that.
void guard_terminal(int fd, const struct termios& settings);
void release_terminal();

// What a failed write, close or rename of the output says, and a fatal error.
inline constexpr const char* write_failure = "Could not write output file %s";

// Tells `why` about `name` on standard error, prints `format` with `name` in
// its "%s", removes the incomplete output and ends the process with status 1.
[[noreturn]] void fail_run(name_format format, const std::string& name, std::string_view why);

}  // namespace common
