// The version that the build sets once is the one each program's banner shows.
#include <string>

#include <gtest/gtest.h>

#include "programs.hpp"

namespace quv_test {
namespace {

// "1.0.0" gives "1.0": the banners show major and minor only.
std::string major_minor(const std::string& version) {
  // The second search starts just past the first dot, so "1.0.0" yields position 3 and the first
  // three characters. With fewer than two dots the search finds nothing and the whole version is
  // returned.
  const std::size_t second_dot = version.find('.', version.find('.') + 1);
  return version.substr(0, second_dot);
}

class version : public testing::TestWithParam<const program*> {};

TEST_P(version, the_banner_shows_the_build_version) {
  const program& p = *GetParam();
  scratch_dir dir;
  write_file(dir.file("in"), bytes{});
  console_session session(p.path, dir.path());
  session.send_input("in\n");
  ASSERT_TRUE(session.wait_for("Press <enter> to continue")) << session.transcript();
  // The banner is already on the screen, so the run is not answered further. Its exit status is
  // not checked: wait_exit is needed only to collect the rest of the transcript.
  session.close_input();
  session.wait_exit();
  const std::string expected = " Version " + major_minor(QUV_VERSION) + "\n";
  const std::string& shown = session.transcript();
  // The banner's first line starts right after the name prompt. The + 1 below keeps its line feed,
  // which the expected text also ends with.
  const std::size_t line1 = shown.find(name_prompt) + name_prompt.size();
  EXPECT_EQ(shown.substr(line1, shown.find('\n', line1) + 1 - line1),
            p.banner_line1.substr(0, p.banner_line1.find(' ')) + expected)
      << shown;
}

INSTANTIATE_TEST_SUITE_P(programs, version,
                         testing::Values(&digitweave_program(), &phicode_program(),
                                         &homosub_program()),
                         test_name_of_program());

}  // namespace
}  // namespace quv_test
