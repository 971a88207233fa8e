#pragma once

// phicode by its rules, a byte at a time: flip the top bit, advance the
// value's row (next_representation), pack the row into its half, mix the
// block with the key by its output offset; and back again by the same rules.
// Every kernel is held to these. No test framework: the fuzz targets use it
// too.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/key_string.hpp"
#include "phicode/block_layout.hpp"
#include "phicode/padding.hpp"
#include "phicode/representation_table.hpp"

namespace phicode_reference {

using bytes = std::vector<std::uint8_t>;
using phicode::block;
using phicode::block_half;

// Mixes the key into the block of the cycle after which `bytes_read` (even,
// at least 2) bytes were taken: the output byte at offset m goes with
// codes[m mod length], added for bytes 0 and 2 of a block and subtracted for
// byte 1, modulo 256. A length of 0 leaves the block unchanged.
inline void mix_block_key(block& b, std::int64_t bytes_read, const common::key_string& key) {
  if (key.empty()) {
    return;
  }
  const auto length = static_cast<std::int64_t>(key.length());
  // The block's first output offset is 3 * (cycles before it); reducing the
  // cycle count first keeps the product small for any input length.
  const std::int64_t cycles_before = (bytes_read - 2) / 2;
  std::int64_t j = (cycles_before % length) * 3 % length;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const std::uint8_t code = key[static_cast<std::size_t>(j)];
    b[i] = static_cast<std::uint8_t>(i % 2 == 0 ? b[i] + code : b[i] - code);
    j = j + 1 == length ? 0 : j + 1;
  }
}

// The key mix undone: the same mix with every code negated.
inline void unmix_block_key(block& b, std::int64_t bytes_read, const common::key_string& key) {
  std::array<std::uint8_t, common::key_string::max_length> negated{};
  for (std::size_t i = 0; i < key.length(); ++i) {
    negated[i] = static_cast<std::uint8_t>(256 - key[i]);
  }
  mix_block_key(b, bytes_read,
                common::key_string(std::span<const std::uint8_t>(negated.data(), key.length())));
}

// The whole input coded: pairs of bytes, an odd last byte completed with a
// zero, an empty input taken as two zeros.
inline bytes encode(std::span<const std::uint8_t> input, const common::key_string& key) {
  bytes padded(input.begin(), input.end());
  padded.resize(input.empty() ? 2 : input.size() + input.size() % 2, 0x00);
  const auto rows = std::make_unique<phicode::representation_table>();
  bytes out;
  for (std::size_t k = 0; k < padded.size(); k += 2) {
    block b{};
    for (const block_half half : {block_half::first, block_half::second}) {
      std::int32_t value = padded[k + (half == block_half::first ? 0 : 1)];
      phicode::flip_top_bit(value);
      phicode::next_representation(value, phicode::fib_weights, *rows);
      phicode::pack_block(b, (*rows)[static_cast<std::size_t>(value)], half);
    }
    mix_block_key(b, static_cast<std::int64_t>(k + 2), key);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

struct decoded {
  bytes plain;                             // empty where it failed
  std::optional<std::uint64_t> failed_at;  // the offset of the first byte that does not decode
};

// Reads one half's 12 bits back to its byte, advancing the value's row the
// way the coder did; nothing when they are not what the coder would write.
inline std::optional<std::uint8_t> read_half(std::uint32_t bits, block_half half,
                                             phicode::representation_table& rows) {
  phicode::representation_row row{};
  std::int32_t value = 0;
  for (std::int32_t k = 0; k < phicode::digit_count; ++k) {
    row[k] = static_cast<std::int32_t>(bits >> (half == block_half::first ? 23 - k : k) & 1);
    value += row[k] * phicode::fib_weights[k];
  }
  if (value >= phicode::value_count) {
    return std::nullopt;
  }
  phicode::next_representation(value, phicode::fib_weights, rows);
  if (rows[static_cast<std::size_t>(value)] != row) {
    return std::nullopt;
  }
  phicode::flip_top_bit(value);
  return static_cast<std::uint8_t>(value);
}

// The coded bytes read back, every block checked; whether a final 0x00 is
// the file's or its padding is the decoder's own rule (phicode/padding), which
// the format leaves open.
inline decoded decode(std::span<const std::uint8_t> coded, const common::key_string& key) {
  const std::size_t blocks = coded.size() / 3;
  const auto rows = std::make_unique<phicode::representation_table>();
  bytes plain;
  for (std::size_t n = 0; n < blocks; ++n) {
    block b = {coded[3 * n], coded[3 * n + 1], coded[3 * n + 2]};
    unmix_block_key(b, 2 * static_cast<std::int64_t>(n + 1), key);
    const std::uint32_t bits = phicode::bits_of(b[0], b[1], b[2]);
    const auto first = read_half(bits, block_half::first, *rows);
    const auto second = first ? read_half(bits, block_half::second, *rows) : std::nullopt;
    if (!second) {
      return {{}, 3 * n};
    }
    plain.push_back(*first);
    plain.push_back(*second);
  }
  if (blocks == 0 || coded.size() % 3 != 0) {
    return {{}, 3 * blocks};
  }
  phicode::end_watch watch;
  watch.see(plain);
  plain.resize(phicode::decoded_length(watch.end()).length);
  return {plain, std::nullopt};
}

}  // namespace phicode_reference
