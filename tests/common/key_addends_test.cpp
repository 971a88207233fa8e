/*
 * Checks key_addends against a plain model that works out each byte's code and sign from its
 * place. The first test compares the two over key lengths, sign patterns and starting places; the
 * second adds a key and takes it off again. The last covers the length limit of key_string.
 */
#include "common/key_addends.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using common::key_addends;
using common::key_string;

key_string key_of(std::vector<std::uint8_t> codes) {
  return key_string(codes);
}

// The mix by its rule, a byte at a time.
std::uint8_t mixed(std::uint8_t byte, std::uint64_t place, const key_string& key,
                   std::span<const bool> subtracted) {
  // An empty key has length 0, which the remainder below would divide by.
  if (key.empty()) {
    return byte;
  }
  const std::uint8_t code = key[place % key.length()];
  return static_cast<std::uint8_t>(subtracted[place % subtracted.size()] ? byte - code
                                                                         : byte + code);
}

constexpr bool block_signs[] = {false, true, false};  // +, -, + over a block's bytes
constexpr bool parity_signs[] = {false, true};        // + at even places, - at odd

TEST(key_addends, EveryKeyLengthAndPatternAddsByTheRuleFromAnyPlace) {
  const std::vector<std::uint8_t> typed = {0x01, 0xFF, 0x80, 0x7F, 0x13, 0xC4, 0x5A};
  for (const std::span<const bool> signs :
       {std::span<const bool>(block_signs), std::span<const bool>(parity_signs)}) {
    for (std::size_t length = 0; length <= key_string::max_length; ++length) {
      const key_string key = key_of({typed.begin(), typed.begin() + length});
      const key_addends addends(key, signs);
      // Seven codes and three signs repeat together every 21 places, so 20 and 41 start on the
      // last place of a period. The largest start would become 3 if cut to 32 bits, and pick other
      // codes of a seven-code key.
      for (const std::uint64_t start : {0ull, 1ull, 20ull, 41ull, (1ull << 40) + 3}) {
        std::vector<std::uint8_t> bytes(700);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
        }
        std::vector<std::uint8_t> expected = bytes;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          expected[i] = mixed(bytes[i], start + i, key, signs);
        }
        addends.add(bytes.data(), bytes.size(), start);
        ASSERT_EQ(bytes, expected)
            << "key of " << length << ", pattern of " << signs.size() << ", from place " << start;
      }
    }
  }
}

TEST(key_addends, TheOppositePatternUndoesTheMix) {
  constexpr bool opposite[] = {true, false, true};
  const key_string key = key_of({'P', 'l', 'u', 'm', '4'});
  std::vector<std::uint8_t> bytes(100, 0x42);
  key_addends(key, block_signs).add(bytes.data(), bytes.size(), 7);
  // Without this check, an add() that did nothing would pass.
  EXPECT_NE(bytes, std::vector<std::uint8_t>(100, 0x42));
  // The place must match the first call's. Place 7 takes code 2, 'u', and subtracts it: 0x42 -
  // 0x75 wraps to 0xCD, and adding 0x75 gives 0x42 again.
  key_addends(key, opposite).add(bytes.data(), bytes.size(), 7);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(100, 0x42));
}

TEST(key_string, HoldsAtMostSevenCodes) {
  const std::vector<std::uint8_t> typed(9, 'x');
  EXPECT_EQ(key_string(typed).length(), key_string::max_length);
  EXPECT_TRUE(key_string().empty());
}

}  // namespace
