// Coding in chunks on several lanes, each from the state that skip() hands
// on, against coding in one go: the same bytes for any chunk size and
// digit stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/chunk_coder.hpp"
#include "digitweave/bit_packer.hpp"
#include "lane_schedule.hpp"
#include "tests/digitweave/weave_test_support.hpp"

namespace {

using digitweave::weave_coder;

TEST(digitweave_lanes, ChunksOnLanesGiveTheBytesOfOneGo) {
  const std::uint64_t seed = digitweave_test::test_seed();
  std::mt19937_64 rng(seed);
  // Pi, a one-digit stream of the narrowest and of the widest bytes, and a
  // short random one, so that chunks end at every place of a period.
  std::vector<std::vector<std::int32_t>> streams = {
      {digitweave::digit_stream.begin(), digitweave::digit_stream.end()}, {1}, {8}};
  streams.push_back(digitweave_test::random_digits(rng, 13));
  for (const auto& digits : streams) {
    // 1 byte: less than a period; 4099: many periods at once.
    for (const std::size_t chunk : {1, 2, 7, 449, 4099, 65536}) {
      for (const std::size_t lanes : {1, 2, 3, 6}) {
        const std::size_t length = chunk * lanes * 2 + rng() % (chunk * lanes + 1);
        if (length > 1000000) {
          continue;
        }
        const std::vector<std::uint8_t> input = digitweave_test::random_bytes(rng, length);
        common::parallel_chunks<weave_coder> coder{weave_coder(digits)};
        ASSERT_EQ(quv_test::code_on_lanes(coder, input, chunk, lanes),
                  digitweave_test::weave(input, digits).bytes)
            << "stream of " << digits.size() << " digits, " << length << " bytes in chunks of "
            << chunk << " on " << lanes << " lanes, " << digitweave_test::seed_note(seed);
      }
    }
  }
}

TEST(digitweave_lanes, AnEmptyInputCodesToNothing) {
  common::parallel_chunks<weave_coder> coder{weave_coder()};
  EXPECT_TRUE(quv_test::code_on_lanes(coder, {}, 128, 4).empty());
}

}  // namespace
