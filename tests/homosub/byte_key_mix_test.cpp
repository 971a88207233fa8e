/*
 * Pins how a key changes one byte code at a position counted from 1. With the offset being the
 * position less 1, the key code at offset mod key length is added at even offsets and subtracted
 * at odd ones, mod 256. The tests take the empty key, the cycle of key codes and signs for several
 * key lengths, the wrapping, and offsets too large for 32 bits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "homosub_test_support.hpp"
#include "substitution_reference.hpp"

namespace {

using homosub_reference::mix_key_byte;
using homosub_test::make_key;

// mix_key_byte changes its argument in place, so the code is taken by value here and each call
// starts from a fresh one.
std::uint8_t mixed(std::uint8_t code, std::int64_t position, const common::key_string& key) {
  mix_key_byte(code, position, key);
  return code;
}

TEST(homosub_key_mix, NullKeyLeavesEveryCode) {
  const common::key_string none;
  for (const std::int64_t position : {1LL, 2LL, 3LL, 8LL, 2147483649LL, 4294967297LL}) {
    for (int code = 0; code < 256; ++code) {
      ASSERT_EQ(mixed(static_cast<std::uint8_t>(code), position, none), code)
          << "position " << position;
    }
  }
}

// Which key code each offset takes, and whether it is added (+) or
// subtracted (-), worked out by hand from the add-at-even rule.
TEST(homosub_key_mix, KeyCodesByOffset) {
  struct use {
    char sign;
    int index;
  };
  struct pattern {
    common::key_string key;
    // The lists run past one key length because the sign follows the offset, not the key index.
    // With three key codes, code 0 is added at offset 0 but subtracted at offset 3; with two, each
    // code keeps its sign.
    std::vector<use> uses;  // for offsets 0, 1, 2, ...
  };
  // Key codes of distinct bits, so a wrong code or sign cannot cancel out.
  const std::vector<pattern> patterns = {
      {make_key({0x01}), {{'+', 0}, {'-', 0}, {'+', 0}, {'-', 0}, {'+', 0}}},
      {make_key({0x01, 0x02}), {{'+', 0}, {'-', 1}, {'+', 0}, {'-', 1}, {'+', 0}, {'-', 1}}},
      {make_key({0x01, 0x02, 0x04}),
       {{'+', 0}, {'-', 1}, {'+', 2}, {'-', 0}, {'+', 1}, {'-', 2}, {'+', 0}, {'-', 1}}},
      {make_key({0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40}),
       {{'+', 0},
        {'-', 1},
        {'+', 2},
        {'-', 3},
        {'+', 4},
        {'-', 5},
        {'+', 6},
        {'-', 0},
        {'+', 1},
        {'-', 2},
        {'+', 3},
        {'-', 4},
        {'+', 5},
        {'-', 6},
        {'+', 0}}},
  };
  // From 0x80, adding or subtracting at most 0x40 stays within a byte, so wrapping plays no part
  // in this test.
  constexpr std::uint8_t code = 0x80;
  for (const pattern& p : patterns) {
    for (std::size_t offset = 0; offset < p.uses.size(); ++offset) {
      const use& u = p.uses[offset];
      const std::uint8_t key_code = p.key[static_cast<std::size_t>(u.index)];
      const auto expected =
          static_cast<std::uint8_t>(u.sign == '+' ? code + key_code : code - key_code);
      EXPECT_EQ(mixed(code, static_cast<std::int64_t>(offset) + 1, p.key), expected)
          << "key length " << p.key.length() << ", offset " << offset;
    }
  }
}

TEST(homosub_key_mix, SumsAndDifferencesWrap) {
  struct wrap {
    std::uint8_t code;
    std::int64_t position;
    std::uint8_t key_code;
    std::uint8_t expected;
  };
  // With a key of one code the position decides only the sign: at position 1, 0xF0 + 0x20 = 0x110
  // becomes 0x10, and at position 2, 0x10 - 0x20 becomes 0xF0.
  constexpr wrap wraps[] = {
      {0xF0, 1, 0x20, 0x10}, {0xFF, 1, 0x01, 0x00}, {0xFF, 3, 0xFF, 0xFE},
      {0x10, 2, 0x20, 0xF0}, {0x00, 2, 0x01, 0xFF}, {0x00, 4, 0xFF, 0x01},
  };
  for (const wrap& w : wraps) {
    EXPECT_EQ(mixed(w.code, w.position, make_key({w.key_code})), w.expected)
        << "code " << int{w.code} << " at position " << w.position;
  }
}

// Offsets past the signed 32-bit range keep their key code and sign:
// 2^31 = 2 mod 3, 2^32 = 4 mod 7, 2^40 = 2 mod 7, 2^33 + 1 = 0 mod 3.
TEST(homosub_key_mix, PositionsPastTwoGibibytes) {
  const common::key_string three = make_key({0x01, 0x02, 0x04});
  const common::key_string seven = make_key({0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40});
  struct far {
    const common::key_string* key;
    std::int64_t offset;
    int expected;
  };
  // An offset cut to 32 bits would show up: 2^32 would turn into 0 and add key code 0x01, giving
  // 0x81 instead of 0x90.
  const far fars[] = {
      {&three, 1LL << 31, 0x80 + 0x04},       {&three, (1LL << 31) + 1, 0x80 - 0x01},
      {&three, (1LL << 33) + 1, 0x80 - 0x01}, {&seven, 1LL << 32, 0x80 + 0x10},
      {&seven, (1LL << 32) + 3, 0x80 - 0x01}, {&seven, 1LL << 40, 0x80 + 0x04},
      {&seven, (1LL << 40) - 1, 0x80 - 0x02},
  };
  for (const far& f : fars) {
    EXPECT_EQ(mixed(0x80, f.offset + 1, *f.key), f.expected) << "offset " << f.offset;
  }
}

}  // namespace
