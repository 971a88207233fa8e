#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "code_in_pieces.hpp"
#include "common/key_string.hpp"
#include "phicode/block_coder.hpp"
#include "phicode/representation_table.hpp"
#include "test_random.hpp"

namespace phicode_test {

using quv_test::make_key;
using quv_test::random_bytes;
using quv_test::random_key;
using quv_test::seed_note;
using quv_test::test_seed;

using bytes = std::vector<std::uint8_t>;

// A row written as the set of its 1 digits, as {1, 4} for 1 + 5.
inline phicode::representation_row row_of(std::initializer_list<std::int32_t> indices) {
  phicode::representation_row row{};
  for (const std::int32_t index : indices) {
    row[static_cast<std::size_t>(index)] = 1;
  }
  return row;
}

inline std::string show(const phicode::representation_row& row) {
  std::string text = "{";
  for (std::size_t k = 0; k < row.size(); ++k) {
    if (row[k] != 0) {
      text += (text.size() > 1 ? ", " : "") + std::to_string(k) + (row[k] == 1 ? "" : "?");
    }
  }
  return text + "}";
}

// The coder driven the way the processing loop drives it: spans of `piece`
// bytes (all at once for 0), then close().
inline bytes encode(std::span<const std::uint8_t> input, const common::key_string& key,
                    std::size_t piece = 0,
                    phicode::coder_path path = phicode::coder_path::fastest) {
  phicode::block_coder coder(key, path);
  quv_test::coded result = quv_test::code_in_pieces(coder, input, piece);
  EXPECT_TRUE(result.within_bounds) << "a span wrote past its bound";
  return std::move(result.bytes);
}

// The plain path, which codes each pair by the rules alone: flip, advance,
// pack, mix with the count of bytes read.
inline bytes encode_by_rules(std::span<const std::uint8_t> input, const common::key_string& key) {
  return encode(input, key, 0, phicode::coder_path::plain);
}

}  // namespace phicode_test
