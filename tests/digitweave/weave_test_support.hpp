#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "code_in_pieces.hpp"
#include "digitweave/encoder.hpp"
#include "test_random.hpp"

namespace digitweave_test {

using quv_test::random_bytes;
using quv_test::seed_note;
using quv_test::test_seed;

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

// The whole input through the program's coder in one go.
inline std::vector<std::uint8_t> weave(std::span<const std::uint8_t> input) {
  digitweave::encoder coder;
  return quv_test::code_in_pieces(coder, input).bytes;
}

}  // namespace digitweave_test
