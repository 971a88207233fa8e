#pragma once

#include <string>

#include "common/console.hpp"

// The one place that knows which output file is incomplete: from the moment
// it is opened until the run has closed it, a fatal signal or a failure
// removes it, so a user is never left with an output that looks complete.
namespace common {

// Installs the handlers of the signals that end a run (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE). Each removes the guarded output and then ends
// the process by its own signal. A signal that was ignored stays ignored.
void install_run_signals();

// Blocks those signals around a step that must not be cut in two (creating
// the output and guarding it); the destructor unblocks them.
class run_signals_held {
 public:
  run_signals_held();
  ~run_signals_held();
  run_signals_held(const run_signals_held&) = delete;
  run_signals_held& operator=(const run_signals_held&) = delete;
};

// From now on `path` names the incomplete output. Only a regular file is ever
// removed; a device such as /dev/full behind the name is left alone.
void guard_output(const std::string& path, bool regular_file);
// The output is complete: nothing is removed any more.
void release_output();
// Removes the guarded output, if any.
void remove_output();

// Prints `format` with `name` in its "%s", removes the incomplete output and
// ends the process with status 1.
[[noreturn]] void fail_run(name_format format, const std::string& name);

}  // namespace common
