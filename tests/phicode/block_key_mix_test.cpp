// The key mix by the rules (the reference's), and every kernel's key pass
// against it.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "phicode_test_support.hpp"

namespace {

using phicode::block;
using phicode_reference::mix_block_key;
using phicode_test::bytes;
using phicode_test::encode;
using phicode_test::make_key;

// Distinct codes, so the code a byte got names its key index.
const std::array<std::uint8_t, 7> codes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

common::key_string key_of_length(std::int32_t length) {
  return common::key_string(
      std::span<const std::uint8_t>(codes.data(), static_cast<std::size_t>(length)));
}

std::uint8_t minus(std::uint8_t code) {
  return static_cast<std::uint8_t>(256 - code);
}

// What a zero block becomes when its bytes take these key indices.
block mixed_zero(const std::array<int, 3>& index) {
  return {codes[index[0]], minus(codes[index[1]]), codes[index[2]]};
}

struct key_pattern {
  std::int32_t length;
  // Key indices of bytes 0, 1 and 2 of successive blocks, one period of them.
  std::vector<std::array<int, 3>> blocks;
};

// Output offset m takes index m mod length; the patterns below are that rule
// written out block by block.
const std::vector<key_pattern> key_patterns = {
    {1, {{0, 0, 0}}},
    {2, {{0, 1, 0}, {1, 0, 1}}},
    {3, {{0, 1, 2}}},
    {6, {{0, 1, 2}, {3, 4, 5}}},
    // Blocks 1 to 7 start at 0, 3, 6, 2, 5, 1, 4; block 8 at 0 again.
    {7, {{0, 1, 2}, {3, 4, 5}, {6, 0, 1}, {2, 3, 4}, {5, 6, 0}, {1, 2, 3}, {4, 5, 6}}},
};

TEST(phicode_key_mix, NullKeyLeavesTheBlock) {
  block b = {0x08, 0xA5, 0x0C};
  mix_block_key(b, 2, common::key_string{});
  EXPECT_EQ(b, (block{0x08, 0xA5, 0x0C}));
}

TEST(phicode_key_mix, BlocksRunThroughTheKey) {
  for (const key_pattern& pattern : key_patterns) {
    for (std::size_t n = 0; n < 3 * pattern.blocks.size() + 1; ++n) {
      block b{};
      mix_block_key(b, 2 * static_cast<std::int64_t>(n + 1), key_of_length(pattern.length));
      EXPECT_EQ(b, mixed_zero(pattern.blocks[n % pattern.blocks.size()]))
          << "key of " << pattern.length << ", block " << n + 1;
    }
  }
}

TEST(phicode_key_mix, CoderMixesEveryOutputByteTheSameWay) {
  // The coder's own addends against the plain blocks; 31 bytes, so the last
  // block holds a completing zero and is mixed at its own offset.
  const bytes input(31, 0x86);
  const bytes plain = encode(input, common::key_string{});
  for (const auto* kernel : phicode_test::coder_kernels()) {
    for (const key_pattern& pattern : key_patterns) {
      const bytes mixed = encode(input, key_of_length(pattern.length), 0, kernel);
      ASSERT_EQ(mixed.size(), plain.size());
      for (std::size_t n = 0; n < mixed.size() / 3; ++n) {
        const block expected = mixed_zero(pattern.blocks[n % pattern.blocks.size()]);
        for (std::size_t i = 0; i < 3; ++i) {
          EXPECT_EQ(static_cast<std::uint8_t>(mixed[3 * n + i] - plain[3 * n + i]), expected[i])
              << kernel->name << ", key of " << pattern.length << ", block " << n + 1 << ", byte "
              << i;
        }
      }
    }
  }
}

TEST(phicode_key_mix, SumsAndDifferencesWrap) {
  struct wrap_case {
    block in;
    common::key_string key;
    block out;
  };
  const std::vector<wrap_case> cases = {
      {{0xFF, 0x00, 0xFE}, make_key({0x02}), {0x01, 0xFE, 0x00}},
      {{0x80, 0x05, 0x80}, make_key({0x80, 0xFF, 0x80}), {0x00, 0x06, 0x00}},
      {{0x01, 0xFF, 0x00}, make_key({0xFF, 0xFF, 0xFF}), {0x00, 0x00, 0xFF}},
  };
  for (const wrap_case& c : cases) {
    block b = c.in;
    mix_block_key(b, 2, c.key);
    EXPECT_EQ(b, c.out);
  }
}

TEST(phicode_key_mix, KeyIndexIsExactForHugeCounts) {
  // Starting indices worked out modulo the key length: 3 * 715827882 would
  // overflow 32 bits, 2^32 + 2 does not fit them at all, 2^63 - 2 is the
  // largest even count.
  struct huge_case {
    std::int64_t bytes_read;
    std::int32_t length;
    int start;
  };
  const std::vector<huge_case> cases = {
      {1431655766, 5, 1},          {1431655766, 7, 0}, {4294967298, 5, 4},
      {4294967298, 7, 6},          {4294967298, 6, 0}, {9223372036854775806, 5, 1},
      {9223372036854775806, 7, 6},
  };
  for (const huge_case& c : cases) {
    block b{};
    mix_block_key(b, c.bytes_read, key_of_length(c.length));
    const auto at = [&](int step) { return (c.start + step) % c.length; };
    EXPECT_EQ(b, mixed_zero({at(0), at(1), at(2)}))
        << "bytes_read " << c.bytes_read << ", key of " << c.length;
  }
}

}  // namespace
