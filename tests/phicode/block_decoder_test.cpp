/*
 * Tests decode_blocks against the encoder and against blocks spoiled by hand. Round trips check
 * that the bytes come back, with the input's length given and without it. The other tests check
 * which error is reported, and at which block, when the encoding breaks the format, a
 * representation comes out of turn, the stated length does not fit or the key is wrong.
 */
#include "phicode/block_decoder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "phicode_test_support.hpp"

namespace {

using phicode::decode_blocks;
using phicode::decode_error;
using phicode_test::bytes;
using phicode_test::encode;
using phicode_test::make_key;

const common::key_string null_key{};

TEST(phicode_round_trip, ShortInputsAndRandomKeys) {
  const std::uint64_t seed = phicode_test::test_seed();
  std::mt19937_64 random(seed);
  // Sizes and key lengths of 0 to 7 make 64 pairings, so 5000 trials meet each about 78 times.
  std::uniform_int_distribution<std::size_t> size(0, 7);
  std::uniform_int_distribution<std::int32_t> length(0, 7);
  for (int trial = 0; trial < 5000; ++trial) {
    const bytes input = phicode_test::random_bytes(random, size(random));
    const common::key_string key = phicode_test::random_key(random, length(random));
    const bytes encoded = encode(input, key);

    const phicode::decode_result known = decode_blocks(encoded, key, input.size());
    ASSERT_EQ(known.error, decode_error::none)
        << phicode::describe(known.error) << ", " << phicode_test::seed_note(seed);
    ASSERT_EQ(known.bytes, input) << phicode_test::seed_note(seed);

    // Without the length: two bytes a block, completing zeros included.
    bytes padded = input;
    // Five bytes come back as six, six stay six, and no bytes come back as two zeros, since
    // nothing is coded as one block.
    padded.resize(input.empty() ? 2 : input.size() + input.size() % 2, 0x00);
    const phicode::decode_result all = decode_blocks(encoded, key);
    ASSERT_EQ(all.error, decode_error::none) << phicode_test::seed_note(seed);
    ASSERT_EQ(all.bytes, padded) << phicode_test::seed_note(seed);
  }
}

TEST(phicode_round_trip, LongInputWithSevenCodes) {
  const std::uint64_t seed = phicode_test::test_seed();
  std::mt19937_64 random(seed);
  const common::key_string key = phicode_test::random_key(random, 7);
  const bytes input = phicode_test::random_bytes(random, 200001);
  // Encoded in spans of 4097 but decoded in one call, so the key and the cycles must have run on
  // across the encoder's spans. The odd length leaves one completing zero, which the given size
  // removes.
  const phicode::decode_result result = decode_blocks(encode(input, key, 4097), key, input.size());
  ASSERT_EQ(result.error, decode_error::none) << phicode_test::seed_note(seed);
  EXPECT_EQ(result.bytes, input) << phicode_test::seed_note(seed);
}

struct bad_input {
  const char* what;
  bytes encoded;
  decode_error error;
  std::size_t failed_block;
};

TEST(phicode_round_trip, DecoderNamesWhatIsWrong) {
  // Zero bytes are an error because even an empty input makes a block. All twelve digits add up to
  // 376, more than the 255 a byte can hold. In the last case the first half is a valid 0, and the
  // second adds up to 128 correctly, but {4, 8, 10} is due first: the right sum is not enough, the
  // pattern must also be the one whose turn it is.
  const std::vector<bad_input> cases = {
      {"nothing", {}, decode_error::bad_length, 0},
      {"a block and a byte", {0x08, 0xA5, 0x0C, 0x00}, decode_error::bad_length, 0},
      {"twelve digits in the first half", {0xFF, 0xF0, 0x00}, decode_error::value_too_large, 0},
      {"twelve digits in the second half", {0x00, 0x0F, 0xFF}, decode_error::value_too_large, 0},
      // 6 first appears as {1, 4}; {0, 4} is its second representation.
      {"a later representation first", {0x88, 0x00, 0x00}, decode_error::unexpected_pattern, 0},
      // The third and fourth 6 are {1, 2, 3} and {0, 2, 3}, not {1, 4}, {0, 4} again.
      {"a repeated block",
       {0x48, 0x00, 0x11, 0x48, 0x00, 0x11},
       decode_error::unexpected_pattern,
       1},
      // Only the second half is off: 128 as {2, 3, 8, 10} is its second form.
      {"second half out of turn", {0x00, 0x05, 0x0C}, decode_error::unexpected_pattern, 0},
  };
  for (const bad_input& c : cases) {
    const phicode::decode_result result = decode_blocks(c.encoded, null_key);
    EXPECT_EQ(result.error, c.error) << c.what << ": " << phicode::describe(result.error);
    EXPECT_EQ(result.failed_block, c.failed_block) << c.what;
    // No bytes are handed out on failure, not even those of block 0 when block 1 is the bad one.
    EXPECT_TRUE(result.bytes.empty()) << c.what;
  }
}

TEST(phicode_round_trip, KnownLengthChecksTheCompletingZeros) {
  // One block fits lengths 0, 1 and 2 only. Length 1 makes 0x42 a completing byte, which must be
  // zero, and length 3 would need a second block.
  const bytes pair = encode(bytes{0x41, 0x42}, null_key);
  EXPECT_EQ(decode_blocks(pair, null_key, 2).error, decode_error::none);
  EXPECT_EQ(decode_blocks(pair, null_key, 1).error, decode_error::nonzero_completion);
  EXPECT_EQ(decode_blocks(pair, null_key, 0).error, decode_error::nonzero_completion);
  EXPECT_EQ(decode_blocks(pair, null_key, 3).error, decode_error::length_mismatch);

  const bytes empty = encode(bytes{}, null_key);
  const phicode::decode_result nothing = decode_blocks(empty, null_key, 0);
  EXPECT_EQ(nothing.error, decode_error::none);
  EXPECT_TRUE(nothing.bytes.empty());
  // The same block is also a lone 0x00 and its completing zero, or two 0x00.
  EXPECT_EQ(decode_blocks(empty, null_key, 1).bytes, bytes{0x00});
  EXPECT_EQ(decode_blocks(empty, null_key, 2).bytes, (bytes{0x00, 0x00}));
}

TEST(phicode_round_trip, WrongKeyIsNoticed) {
  // A block mixed with one key rarely reads as a valid block under another;
  // over many pairs it is certain to fail somewhere.
  const common::key_string key = make_key({'a', 'b', 'c'});
  // 64 bytes make 32 blocks, so a wrong key has many chances to give a sum or a pattern out of
  // turn. Keys and input are fixed, so the outcome does not vary between runs; which error appears
  // is left open.
  const bytes input(64, 0x41);
  const bytes encoded = encode(input, key);
  EXPECT_NE(decode_blocks(encoded, make_key({'a', 'b', 'd'}), input.size()).error,
            decode_error::none);
  EXPECT_NE(decode_blocks(encoded, null_key, input.size()).error, decode_error::none);
}

}  // namespace
