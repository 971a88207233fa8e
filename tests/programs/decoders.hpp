#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/key_string.hpp"
#include "programs.hpp"

namespace quv_test {

// A program that gives an encoder's file back, as the tests drive it.
struct decoder {
  const program* encoder;
  std::string name;
  std::string path;
};

const decoder& undigitweave();
const decoder& unphicode();
const decoder& unhomosub();

// The decoder's four banner lines, ending in the pause.
std::string banner(const decoder& d);
inline constexpr std::string_view decode_failure = "Could not decode input file ";

// Types `key` at the dialog's prompt and accepts it; a null key's warning
// is answered too. false if a prompt did not come.
bool type_key(console_session& session, const common::key_string& key);

// What a run showed, split: the dialogue on standard output, and the lines
// the program told on standard error ("PROGRAM: ...\n"), line by line.
struct run_result {
  int status = -1;
  std::string console;
  std::vector<std::string> told;
};
run_result split_told(int status, console_session& session);

// Runs `path` on `name` in `dir` with the pause and, where `keyed`, the key
// dialog answered; a run that fails to open a file gets its Enter.
run_result run_dialogue(const std::string& path, bool keyed, const scratch_dir& dir,
                        const std::string& name, const common::key_string& key);

run_result encode_file(const program& p, const scratch_dir& dir, const std::string& name,
                       const common::key_string& key = {});
run_result decode_file(const decoder& d, const scratch_dir& dir, const std::string& name,
                       const common::key_string& key = {});

// The dialogue of a keyed run with `key`, from the key instructions to the
// last answer; empty for digitweave.
std::string key_dialog_text(const decoder& d, const common::key_string& key);

}  // namespace quv_test
