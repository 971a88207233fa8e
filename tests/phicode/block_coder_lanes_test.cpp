// Coding in chunks on several lanes, each from the state that skip() hands
// on, against coding in one go: the same bytes for any chunk size, key and
// input, an odd last byte included.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/chunk_coder.hpp"
#include "lane_schedule.hpp"
#include "phicode/block_coder.hpp"
#include "phicode_test_support.hpp"

namespace {

using phicode::block_coder;
using phicode_test::bytes;

// Few values, each many times per chunk, so that their cycles turn often
// between two chunks; and runs of one value.
bytes few_values(std::mt19937_64& random, std::size_t size) {
  const std::uint8_t values[] = {' ', 'e', 0x00, 0x80, 0xFF};
  bytes data(size);
  for (std::size_t i = 0; i < size;) {
    const std::uint8_t v = values[random() % 5];
    for (std::size_t r = random() % 4 == 0 ? 7 : 1; r > 0 && i < size; --r) {
      data[i++] = v;
    }
  }
  return data;
}

TEST(phicode_lanes, ChunksOnLanesGiveTheBytesOfOneGo) {
  const std::uint64_t seed = phicode_test::test_seed();
  std::mt19937_64 random(seed);
  // 840 bytes: the addends' period of 420 blocks; 65536: the loop's size.
  for (const std::size_t chunk : {2, 6, 840, 2050, 65536}) {
    for (const std::size_t lanes : {1, 2, 3, 6}) {
      for (const bool text : {false, true}) {
        // Odd and even lengths, the last chunk short or full.
        const std::size_t length = chunk * lanes * 2 + random() % (chunk * lanes + 1);
        const bytes input =
            text ? few_values(random, length) : phicode_test::random_bytes(random, length);
        const common::key_string key =
            phicode_test::random_key(random, static_cast<std::int32_t>(random() % 8));
        common::parallel_chunks<block_coder> coder{block_coder(key)};
        ASSERT_EQ(quv_test::code_on_lanes(coder, input, chunk, lanes),
                  phicode_test::encode(input, key))
            << length << (text ? " bytes of few values" : " random bytes") << " in chunks of "
            << chunk << " on " << lanes << " lanes, key length " << key.length << ", "
            << phicode_test::seed_note(seed);
      }
    }
  }
}

TEST(phicode_lanes, AnEmptyInputStillGivesItsBlock) {
  const common::key_string key = phicode_test::make_key({'k', 'e', 'y'});
  common::parallel_chunks<block_coder> coder{block_coder(key)};
  EXPECT_EQ(quv_test::code_on_lanes(coder, {}, 128, 4), phicode_test::encode({}, key));
}

}  // namespace
