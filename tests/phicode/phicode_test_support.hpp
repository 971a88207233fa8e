#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/key_string.hpp"
#include "phicode/block_coder.hpp"
#include "phicode/block_key_mix.hpp"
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
  bytes out;
  std::size_t done = 0;
  do {
    const std::size_t size =
        piece == 0 ? input.size() - done : std::min(piece, input.size() - done);
    bytes chunk(coder.code_bound(size));
    const std::size_t written = coder.code(input.subspan(done, size), chunk.data());
    EXPECT_LE(written, chunk.size());
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(written));
    done += size;
  } while (done < input.size());
  bytes tail(coder.close_bound());
  const std::size_t written = coder.close(tail.data());
  out.insert(out.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(written));
  return out;
}

// The cycle step by step, by the rules alone: read two bytes (zeros past the
// end), flip, advance, pack, mix with bytes_read, write.
inline bytes encode_by_rules(std::span<const std::uint8_t> input, const common::key_string& key) {
  auto table = std::make_unique<phicode::representation_table>();
  bytes out;
  std::int64_t bytes_read = 0;
  const auto length = static_cast<std::int64_t>(input.size());
  do {
    phicode::block b{};
    std::int32_t values[2];
    for (std::int32_t& value : values) {
      value = bytes_read < length ? input[static_cast<std::size_t>(bytes_read)] : 0;
      ++bytes_read;
    }
    for (int half = 0; half < 2; ++half) {
      phicode::flip_top_bit(values[half]);
      phicode::next_representation(values[half], phicode::fib_weights, *table);
      phicode::pack_block(b, (*table)[static_cast<std::size_t>(values[half])],
                          half == 0 ? phicode::block_half::first : phicode::block_half::second);
    }
    phicode::mix_block_key(b, bytes_read, key.length, key.codes);
    out.insert(out.end(), b.begin(), b.end());
  } while (bytes_read < length);
  return out;
}

}  // namespace phicode_test
