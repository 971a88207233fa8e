#pragma once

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

// The hidden temporary outputs of `output_name` in `dir`.
std::vector<std::string> temp_outputs(const scratch_dir& dir, const std::string& output_name);
// Waits up to a minute until a temporary output of `output_name` holds
// bytes: the run is coding.
bool wait_for_coding(const scratch_dir& dir, const std::string& output_name);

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
