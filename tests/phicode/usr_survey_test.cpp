// Every regular file under /usr (or QUV_SURVEY_ROOT) through phicode and
// back: the share given back byte for byte, and the encoder's warning on
// exactly the others.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "padding_survey.hpp"
#include "test_random.hpp"

namespace {

// Walks the tree, runs its regular files one at a time through trip_file under one fixed key and
// tallies the trips in a survey, printed before the checks so that a failing run still shows its
// figures.
TEST(phicode_survey, every_file_under_usr) {
  const char* root = std::getenv("QUV_SURVEY_ROOT");
  const std::filesystem::path top = root ? root : "/usr";
  const common::key_string key = quv_test::make_key("Plum4");
  phicode_test::survey result;
  std::error_code error;
  // With an error code passed, a failed open or step makes the iterator equal end, so the walk
  // stops early instead of throwing.
  for (std::filesystem::recursive_directory_iterator
           it(top, std::filesystem::directory_options::skip_permission_denied, error),
       end;
       it != end; it.increment(error)) {
    if (!phicode_test::is_regular(*it)) {
      continue;
    }
    const phicode_test::file_trip trip = phicode_test::trip_file(it->path().string(), key);
    if (trip.read) {
      result.add(it->path().string(), trip);
    }
  }
  std::printf("%s: %llu files, %llu back byte for byte (%.3f %%), %llu wrongly warned\n",
              top.c_str(), static_cast<unsigned long long>(result.files),
              static_cast<unsigned long long>(result.exact), 100.0 * result.share(),
              static_cast<unsigned long long>(result.warned_wrongly));
  for (const std::string& missed : result.missed) {
    std::printf("  not back: %s\n", missed.c_str());
  }
  // A root that cannot be opened yields no files and stops here, before share() reports 0.0 for
  // it.
  ASSERT_GT(result.files, 0U);
  // Of 1000 files, 990 back is enough and 989 is not.
  EXPECT_GE(result.share(), 0.99);
  EXPECT_EQ(result.warned_wrongly, 0U);
}

}  // namespace
