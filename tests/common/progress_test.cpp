// The progress line's text: the percentage, the amounts in the unit that
// suits them, and the rate.
#include "common/progress.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = kib * 1024;
constexpr std::uint64_t gib = mib * 1024;

TEST(progress_text, shows_percentage_amounts_and_rate) {
  struct text_case {
    std::uint64_t done;
    std::uint64_t total;
    double seconds;
    std::string text;
  };
  const std::vector<text_case> cases = {
      {0, 10 * mib, 0.5, "  0%  0.0 KiB of 10.0 MiB  0.0 KiB/s"},
      {512 * kib, 10 * mib, 0.5, "  5%  512.0 KiB of 10.0 MiB  1.0 MiB/s"},
      // Percentages are whole and go down: 99.99 % is not yet 100.
      {gib - 1, gib, 1, " 99%  1024.0 MiB of 1.0 GiB  1024.0 MiB/s"},
      {3 * gib / 2, 5 * gib, 2, " 30%  1.5 GiB of 5.0 GiB  768.0 MiB/s"},
      {mib - 1, 2 * mib, 1, " 49%  1024.0 KiB of 2.0 MiB  1024.0 KiB/s"},
      // An input that grew while it was read is counted by what was read.
      {3 * mib, 2 * mib, 3, "100%  3.0 MiB of 3.0 MiB  1.0 MiB/s"},
      {100 * gib, 400 * gib, 50, " 25%  100.0 GiB of 400.0 GiB  2.0 GiB/s"},
      {0, 0, 0, "100%  0.0 KiB of 0.0 KiB  0.0 KiB/s"},
  };
  for (const text_case& c : cases) {
    EXPECT_EQ(common::progress_text(c.done, c.total, c.seconds), c.text)
        << c.done << " of " << c.total << " in " << c.seconds << " s";
  }
}

// The line must fit a terminal of 50 columns whatever the figures.
TEST(progress_text, fits_fifty_columns) {
  EXPECT_LT(common::progress_text(1023 * gib, 1023 * gib + 1, 0.001).size(), 50U);
}

}  // namespace
