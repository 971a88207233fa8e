/*
 * Exercises the way back from a whole buffer of woven bytes to the input, which returns the bytes
 * together with an error and an offset. One test sends inputs of several lengths through the weave
 * and back; the other feeds hand-made woven bytes and pins which error comes out, and at which
 * byte. The digit stream can be passed in, so that a stream of one repeated digit keeps the bits
 * easy to work out by hand.
 */
#include "digitweave/unweave.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/digitweave/weave_test_support.hpp"

namespace {

using digitweave::unweave;
using digitweave::unweave_error;
using digitweave_test::random_bytes;
using digitweave_test::seed_note;
using digitweave_test::test_seed;
using digitweave_test::weave;

using bytes = std::vector<std::uint8_t>;

TEST(digitweave_unweave, GivesBackWhatWasWoven) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 rng(seed);
  for (const std::size_t n : {0, 1, 2, 7, 358, 626, 627, 4097, 3 * 1024 * 1024 + 5}) {
    const bytes input = random_bytes(rng, n);
    const auto result = unweave(weave(input).bytes);
    ASSERT_EQ(result.error, unweave_error::none) << "n " << n << " at " << result.offset;
    ASSERT_EQ(result.bytes, input) << "n " << n;
  }
  bytes every_value(256 * 3);
  for (std::size_t i = 0; i < every_value.size(); ++i) {
    every_value[i] = static_cast<std::uint8_t>(i);
  }
  EXPECT_EQ(unweave(weave(every_value).bytes).bytes, every_value);
  // A 9 takes four code bits, which leaves 4 data bits a byte. Both calls need the same stream, or
  // the code bits would not match.
  const std::int32_t nines[] = {9};
  EXPECT_EQ(unweave(weave(every_value, nines).bytes, nines).bytes, every_value);
}

TEST(digitweave_unweave, NamesTheFault) {
  // Every digit 4: code bits 0x70 must read 0x40; 5 data bits a byte.
  const std::int32_t fours[] = {4};
  // After the tweak the input is 0x43 0x6E 0x1C. Its 24 bits are cut into fives: the first, 01000,
  // goes around the code 100 as 0 100 1000 = 0x48. Five bytes hold 25 data bits, so the lowest bit
  // of the last byte is fill and must be 0.
  const bytes good = {0x48, 0x4D, 0xC7, 0x41, 0xC8};  // 0x48 0x69 0x21
  struct row {
    const char* name;
    bytes woven;
    unweave_error error;
    std::uint64_t offset;
  };
  // For a bad length the offset is the first byte beyond what the whole input bytes need: six
  // bytes hold 30 bits, still three input bytes, which fill only five, so byte 5 is named.
  const row rows[] = {
      {"code bit set", {0x48, 0x5D, 0xC7, 0x41, 0xC8}, unweave_error::digit_mismatch, 1},
      {"code bit cleared", {0x48, 0x4D, 0xC7, 0x41, 0x88}, unweave_error::digit_mismatch, 4},
      {"fill bit set", {0x48, 0x4D, 0xC7, 0x41, 0xC9}, unweave_error::nonzero_fill, 4},
      {"a byte too many", {0x48, 0x4D, 0xC7, 0x41, 0xC8, 0x40}, unweave_error::bad_length, 5},
      {"a byte alone", {0x40}, unweave_error::bad_length, 0},
      // Four bytes hold two input bytes and 4 bits more, which the cut left set.
      {"cut short", {0x48, 0x4D, 0xC7, 0x41}, unweave_error::nonzero_fill, 3},
      {"cut to three", {0x48, 0x4D, 0xC7}, unweave_error::bad_length, 2},
  };
  for (const row& r : rows) {
    const auto result = unweave(r.woven, fours);
    EXPECT_EQ(result.error, r.error) << r.name;
    if (r.error != unweave_error::none) {
      EXPECT_EQ(result.offset, r.offset) << r.name;
      EXPECT_TRUE(result.bytes.empty()) << r.name;
    }
  }
  EXPECT_EQ(unweave(good, fours).bytes, (bytes{0x48, 0x69, 0x21}));
  // With the digits of pi the first byte must carry the code of 3.
  EXPECT_EQ(unweave(bytes{0x1F, 0x00}).error, unweave_error::digit_mismatch);
  EXPECT_TRUE(unweave(bytes{}).bytes.empty());
}

}  // namespace
