#include "programs.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "code_in_pieces.hpp"
#include "digitweave/bit_packer.hpp"
#include "homosub/substitution_coder.hpp"
#include "phicode/block_coder.hpp"

namespace quv_test {

const program& digitweave_program() {
  static const program p{"digitweave", DIGITWEAVE_PROGRAM, "Orvane Version 1.0\n", false,
                         [](const common::key_string&) -> std::unique_ptr<common::stream_coder> {
                           return std::make_unique<digitweave::weave_coder>();
                         }};
  return p;
}

const program& phicode_program() {
  static const program p{
      "phicode", PHICODE_PROGRAM, "Phicode Version 1.0\n", true,
      [](const common::key_string& key) -> std::unique_ptr<common::stream_coder> {
        return std::make_unique<phicode::block_coder>(key);
      }};
  return p;
}

const program& homosub_program() {
  static const program p{
      "homosub", HOMOSUB_PROGRAM, "Homosub Version 1.0\n", true,
      [](const common::key_string& key) -> std::unique_ptr<common::stream_coder> {
        return std::make_unique<homosub::substitution_coder>(key);
      }};
  return p;
}

bytes encode(const program& p, const bytes& input, const common::key_string& key) {
  const auto coder = p.make_coder(key);
  return code_in_pieces(*coder, input).bytes;
}

std::string end_note(const program& p, const bytes& input, const std::string& output_name,
                     const common::key_string& key) {
  const auto coder = p.make_coder(key);
  code_in_pieces(*coder, input);
  const std::string note = coder->end_note();
  std::string told;
  for (std::size_t at = 0; at < note.size();) {
    const std::size_t end = note.find('\n', at);
    told += p.name + ": " + output_name + ": " + note.substr(at, end + 1 - at);
    at = end + 1;
  }
  return told;
}

std::string banner(const program& p) {
  return p.banner_line1 + "Usage: pgmname input-file-name\n" +
         "The output file has the same name as the input file with a \"QUV\" extension.\n" +
         "Press <enter> to continue";
}

std::string key_instructions() {
  return "Enter a key.  Minimum 1 Character.  Maximum 7 Characters\n"
         "All characters that can be typed at a keyboard are valid.\n"
         "Some systems may require a Caps Lock to enter small letters (miniscule).\n"
         "Null keys are permitted.\n"
         "Using a null key will not provide \"uncrackable\" encryption.\n"
         "Please enter a key:\n";
}

std::string key_review(std::string_view echo, bool null_key) {
  return "\nYour Key is: " + std::string(echo) + (null_key ? "Your key is a null key.\n" : "\n") +
         "Correct? (Y/N) \n";
}

std::string null_key_warning() {
  return "Your key is a null key.\n"
         "A null key is permitted.  However, a null key gives less security.\n"
         "Using a null key will not provide \"uncrackable\" encryption.\n"
         "Re-enter a key? (Y/N)\n";
}

std::vector<std::string> temp_outputs(const scratch_dir& dir, const std::string& output_name) {
  std::vector<std::string> found;
  for (const auto& name : folder_names(dir.path())) {
    if (name.starts_with("." + output_name + ".")) {
      found.push_back(name);
    }
  }
  return found;
}

bool wait_for_coding(const scratch_dir& dir, const std::string& output_name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& name : temp_outputs(dir, output_name)) {
      struct stat info {};
      if (::stat(dir.file(name).c_str(), &info) == 0 && info.st_size > 0) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool accept_null_key(console_session& session) {
  if (!session.wait_for("Please enter a key:\n")) {
    return false;
  }
  session.type("\r");
  if (!session.wait_for("Correct? (Y/N) \n")) {
    return false;
  }
  session.type("Y");
  if (!session.wait_for("Re-enter a key? (Y/N)\n")) {
    return false;
  }
  session.type("N");
  return true;
}

bool exited_with(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}
bool killed_by(int status, int sig) {
  return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

}  // namespace quv_test
