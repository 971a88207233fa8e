#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/key_string.hpp"
#include "common/stream_coder.hpp"
#include "console_session.hpp"
#include "files.hpp"
#include "test_random.hpp"

namespace quv_test {

// One of the three programs as the tests drive it.
struct program {
  std::string name;
  std::string path;
  std::string banner_line1;
  bool keyed = false;
  // A fresh coder for `key` (ignored by the unkeyed program).
  std::unique_ptr<common::stream_coder> (*make_coder)(const common::key_string& key);
};

const program& digitweave_program();
const program& phicode_program();
const program& homosub_program();

// What the coder gives for `input` in one go: the bytes the program must write.
bytes encode(const program& p, const bytes& input, const common::key_string& key = {});

// What the program tells on standard error once it has coded `input` to
// `output_name`: its coder's end note, each line under the output's name
// (homosub's count of the bytes it dropped).
std::string end_note(const program& p, const bytes& input, const std::string& output_name,
                     const common::key_string& key = {});

// The texts of the dialogue, as the programs print them.
std::string banner(const program& p);  // the four lines, ending in the pause
inline constexpr std::string_view name_prompt = "Please enter filename: \n";
inline constexpr std::string_view complete = "Process Complete";
std::string key_instructions();
// The review of an attempt, from the echo of the key to the question.
std::string key_review(std::string_view echo, bool null_key);
std::string null_key_warning();

// Answers the key entry dialog with a null key, accepted.
bool accept_null_key(console_session& session);

// How a program is started. named_output: O_TMPFILE refused, as on a file
// system without it, so that the incomplete output is a named hidden file
// from the start. plain_renames: RENAME_NOREPLACE refused (EINVAL), as on a
// network file system. traced: the test process traces it from its first
// instruction (see signal_at_syscall).
struct launch_options {
  bool named_output = false;
  bool plain_renames = false;
  bool traced = false;
  console_session::terminal mode = console_session::terminal::controlling;
  console_session::user who = console_session::user::same;
};
std::unique_ptr<console_session> launch(const program& p, const std::string& directory,
                                        const launch_options& options = {});
// The same for the program at `path` (a decoder).
std::unique_ptr<console_session> launch(const std::string& path, const std::string& directory,
                                        const launch_options& options = {});

// Whether files may start without a name (O_TMPFILE) in `folder`: then an
// incomplete output has no name before it is complete.
bool unnamed_files_work(const std::string& folder);

// The hidden temporary outputs of `output_name` in `folder`.
std::vector<std::string> temp_outputs(const std::string& folder, const std::string& output_name);
std::vector<std::string> temp_outputs(const scratch_dir& dir, const std::string& output_name);
// Waits up to a minute until the program's output, named or not, holds
// bytes: the run is coding.
bool wait_for_coding(const console_session& session);

// A system call of a traced program (launch_options::traced), as it
// returns: a file opened for reading as the input is (openat, read-only and
// non-blocking), a file made in a folder (openat with O_TMPFILE or
// O_CREAT|O_EXCL), a link made (linkat) or a rename.
enum class syscall_moment { open_input, create, link, rename };
// Lets the traced program run until the first `moment` succeeds, calls `act`
// right then, with the program stopped, and stops tracing it. False, with
// the program left traced and stopped, if it ends or the moment never comes.
bool act_at_syscall(const console_session& session, syscall_moment moment,
                    const std::function<void()>& act);
// The same, sending the program `sig` by kill at that moment.
bool signal_at_syscall(const console_session& session, syscall_moment moment, int sig);

// Names the cases of a test run over several programs after the program.
struct test_name_of_program {
  template <class param_info>
  std::string operator()(const param_info& info) const {
    return info.param->name;
  }
};

bool exited_with(int status, int code);
bool killed_by(int status, int sig);

}  // namespace quv_test
