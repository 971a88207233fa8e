#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code_in_pieces.hpp"
#include "common/key_string.hpp"
#include "homosub/encoder.hpp"
#include "substitution_reference.hpp"
#include "test_random.hpp"

namespace homosub_test {

using quv_test::make_key;
using quv_test::random_bytes;
using quv_test::random_key;
using quv_test::seed_note;
using quv_test::test_seed;

using bytes = std::vector<std::uint8_t>;

inline bytes to_bytes(std::string_view text) {
  return bytes(text.begin(), text.end());
}

// The text classes by byte value, written out apart from the table.
inline bool is_dropped(std::uint8_t value) {
  return !(value <= 0x5A || (value >= 'a' && value <= 'z'));
}

// Words, spaces, punctuation and CR LF line ends, with a few dropped bytes
// (brackets, braces, bytes above 0x7F) in between.
inline bytes random_text(std::mt19937_64& random, std::size_t count, bool with_dropped) {
  static constexpr std::string_view words[] = {
      "the",  "of",    "and", "to",   "in",    "is",      "that",   "it",      "was",
      "for",  "on",    "as",  "with", "seven", "Eastern", "NATION", "tension", "Sonnet",
      "quiz", "jumps", "Ox",  "IT",   "a",     "I",       "1987"};
  static constexpr std::string_view separators[] = {" ", " ", " ", ", ", ". ", "\r\n", "! ", "? "};
  static constexpr std::string_view dropped[] = {"[", "]", "{", "}", "_", "~", "\x7F", "\xC3\xA9"};
  bytes text;
  std::uniform_int_distribution<std::size_t> word(0, std::size(words) - 1);
  std::uniform_int_distribution<std::size_t> separator(0, std::size(separators) - 1);
  std::uniform_int_distribution<std::size_t> drop(0, std::size(dropped) - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  while (text.size() < count) {
    for (const std::string_view part : {words[word(random)], separators[separator(random)]}) {
      text.insert(text.end(), part.begin(), part.end());
    }
    if (with_dropped && percent(random) < 10) {
      const std::string_view part = dropped[drop(random)];
      text.insert(text.end(), part.begin(), part.end());
    }
  }
  text.resize(count);
  return text;
}

// Codes `input` through a fresh coder on `chosen`, `piece` bytes per call (0:
// in one go); a call that says it wrote past its bound fails the test.
inline bytes encode(
    const common::key_string& key, std::span<const std::uint8_t> input, std::size_t piece = 0,
    const homosub::encoder::kernel& chosen = common::choose_kernel(homosub::encoder::kernels())) {
  homosub::encoder coder(key, chosen);
  quv_test::coded result = quv_test::code_in_pieces(coder, input, piece);
  EXPECT_TRUE(result.within_bounds) << "pieces of " << piece;
  return std::move(result.bytes);
}

// The same one byte at a time, by the reference.
inline bytes encode_by_cycles(const common::key_string& key, std::span<const std::uint8_t> input) {
  return homosub_reference::encode(input, key);
}

// The 1-based input positions of the bytes that are not dropped, and those bytes.
inline std::vector<std::int64_t> kept_positions(std::span<const std::uint8_t> input) {
  std::vector<std::int64_t> positions;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (!is_dropped(input[i])) {
      positions.push_back(static_cast<std::int64_t>(i) + 1);
    }
  }
  return positions;
}

inline bytes kept_bytes(std::span<const std::uint8_t> input) {
  bytes kept;
  std::copy_if(input.begin(), input.end(), std::back_inserter(kept),
               [](std::uint8_t value) { return !is_dropped(value); });
  return kept;
}

}  // namespace homosub_test
