#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "digitweave/bit_packer.hpp"
#include "test_random.hpp"

namespace digitweave_test {

using quv_test::random_bytes;
using quv_test::seed_note;
using quv_test::test_seed;

// A digit stream of `size` random digits, for streams other than pi.
inline std::vector<std::int32_t> random_digits(std::mt19937_64& rng, std::size_t size) {
  std::vector<std::int32_t> digits(size);
  for (auto& digit : digits) {
    digit = static_cast<std::int32_t>(rng() % 10);
  }
  return digits;
}

// English-like text: words of lower-case letters, capitals, spaces,
// punctuation and line ends, as most files that users code are.
inline std::vector<std::uint8_t> text_bytes(std::mt19937_64& rng, std::size_t size) {
  constexpr std::string_view words[] = {
      "the", "of", "and", "a",  "to",   "in",  "is",   "you",   "that",  "it",     "he", "was",
      "for", "on", "are", "as", "with", "his", "they", "weave", "digit", "Stream", "Pi", "bits"};
  constexpr std::string_view marks[] = {" ", " ", " ", " ", ", ", ". ", ".\n", "\r\n"};
  std::vector<std::uint8_t> text;
  text.reserve(size + 16);
  while (text.size() < size) {
    const std::string_view word = words[rng() % std::size(words)];
    const std::string_view mark = marks[rng() % std::size(marks)];
    text.insert(text.end(), word.begin(), word.end());
    text.insert(text.end(), mark.begin(), mark.end());
  }
  text.resize(size);
  return text;
}

struct woven {
  std::vector<std::uint8_t> bytes;
  std::size_t by_code = 0;  // how many of them code() wrote; close() wrote the rest
};

// Codes the whole input with one code() and one close().
inline woven weave(std::span<const std::uint8_t> input,
                   std::span<const std::int32_t> digits = digitweave::digit_stream) {
  digitweave::weave_coder coder(digits);
  woven result;
  result.bytes.resize(coder.code_bound(input.size()) + coder.close_bound());
  result.by_code = coder.code(input, result.bytes.data());
  result.bytes.resize(result.by_code + coder.close(result.bytes.data() + result.by_code));
  return result;
}

}  // namespace digitweave_test
