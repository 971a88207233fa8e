// --help and --version, the only arguments that any of the six programs reads.
#include <gtest/gtest.h>

#include "decoders.hpp"

namespace quv_test {
namespace {

struct named_program {
  std::string name;
  std::string path;
};

// Reduces the two types, program and decoder, to the name and path that the tests need, so that
// one loop can cover encoders and decoders alike.
std::vector<named_program> all_programs() {
  std::vector<named_program> all;
  for (const program* p : {&digitweave_program(), &phicode_program(), &homosub_program()}) {
    all.push_back({p->name, p->path});
  }
  for (const decoder* d : {&undigitweave(), &unphicode(), &unhomosub()}) {
    all.push_back({d->name, d->path});
  }
  return all;
}

// What the program printed with `arguments`, standard input at its end.
std::pair<int, std::string> run_with(const named_program& p,
                                     const std::vector<std::string>& arguments) {
  // Declared before the session and so destroyed after it: the folder's object outlives the
  // session that was given its path.
  scratch_dir dir;
  console_session session(p.path, dir.path(), arguments);
  // A program that went on to its name prompt would meet the end of its input here, not wait for
  // an answer.
  session.close_input();
  const int status = session.wait_exit();
  return {status, session.transcript()};
}

TEST(arguments, version_names_the_program_and_the_project_version) {
  for (const auto& p : all_programs()) {
    SCOPED_TRACE(p.name);
    // The second list puts an unknown argument first and --help last: the unknown one is passed
    // over, and of the two options the earlier one decides.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, {"notes.txt", "--version", "--help"}}) {
      const auto [status, shown] = run_with(p, arguments);
      EXPECT_TRUE(exited_with(status, 0)) << status;
      EXPECT_EQ(shown, p.name + " " + QUV_VERSION + "\n");
    }
  }
}

TEST(arguments, help_shows_the_usage_and_asks_nothing) {
  for (const auto& p : all_programs()) {
    SCOPED_TRACE(p.name);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-x", "--help", "--version"}}) {
      const auto [status, shown] = run_with(p, arguments);
      EXPECT_TRUE(exited_with(status, 0)) << status;
      EXPECT_TRUE(shown.starts_with("Usage: " + p.name + "\n")) << shown;
      EXPECT_NE(shown.find("--version"), std::string::npos) << shown;
      EXPECT_TRUE(shown.ends_with("\n")) << shown;
      EXPECT_EQ(shown.find(name_prompt), std::string::npos) << shown;
    }
  }
}

// Anything else, even close to them, is ignored: the dialogue starts.
TEST(arguments, other_arguments_leave_the_dialogue_as_it_is) {
  for (const auto& p : all_programs()) {
    SCOPED_TRACE(p.name);
    const auto [status, shown] = run_with(p, {"-h", "--versions", "-help", "help", "-V"});
    // The prompt appears, the input is already at its end, and with no name to open the run ends
    // with status 1.
    EXPECT_TRUE(exited_with(status, 1)) << status;
    EXPECT_EQ(shown, name_prompt);
  }
}

}  // namespace
}  // namespace quv_test
