#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/key_string.hpp"
#include "common/stream_coder.hpp"
#include "phicode/block_key_mix.hpp"
#include "phicode/representation_table.hpp"

namespace phicode {

// Which half of a block a row fills: the first value's digits run from bit 7
// of byte 0 down, the second value's from bit 0 of byte 2 up (mirrored).
enum class block_half { first, second };

// Exchanges bit 7 of a byte value (0 to 255): 0x00 gives 128, 0x80 gives 0.
void flip_top_bit(std::int32_t& value);

// Sets the bits of the row's 1 digits in its half of the block; other bits
// stay as they are.
void pack_block(block& b, const representation_row& row, block_half half);

// Every value's whole cycle of representations, as block bits, worked out
// once by running next_representation until each cycle closes. The coder
// then only looks up (value, occurrence) instead of applying the rules.
class block_patterns {
 public:
  static constexpr std::int32_t max_period = 16;

  // One representation packed into either half of an otherwise empty block,
  // each as a word with byte 0 of the block in its low 8 bits, and the index
  // of the representation after it.
  struct entry {
    std::uint32_t first_half;
    std::uint32_t second_half;
    const entry* next;
  };

  static const block_patterns& get();

  std::int32_t period(std::int32_t value) const { return period_[value]; }
  // The block that only the given half of the value's occurrence (counted
  // from 0; it wraps around the cycle) fills.
  block pattern(std::int32_t value, std::int64_t occurrence, block_half half) const;

  // Where a value's cycle starts; a coder keeps one such pointer per value
  // and follows `next`.
  const entry* start(std::int32_t value) const { return &entries_[start_[value]]; }

 private:
  block_patterns();

  std::array<entry, std::size_t{value_count} * std::size_t{max_period}> entries_{};
  std::array<std::uint32_t, value_count> start_{};
  std::array<std::int32_t, value_count> period_{};
};

// How a coder runs its spans: the fastest way this machine has, two passes
// with the portable second pass, or the single plain loop. All give the same
// bytes; the choice exists so that each path can be tested here.
enum class coder_path { fastest, two_pass_portable, plain };

// Codes byte pairs into three-byte blocks, mixed with the key. Constructing
// it starts every value at the first representation of its cycle.
class block_coder final : public common::stream_coder {
 public:
  explicit block_coder(const common::key_string& key, coder_path path = coder_path::fastest);

  std::size_t code_bound(std::size_t n) const override;
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override;
  std::size_t close_bound() const override;
  std::size_t close(std::uint8_t* out) override;

 private:
  // A run of blocks long enough for every key length to repeat in it.
  static constexpr std::uint32_t addend_period = 420;

  std::uint32_t next_addend() {
    const std::uint32_t addend = addends_[addend_index_];
    addend_index_ = addend_index_ + 1 == addend_period ? 0 : addend_index_ + 1;
    return addend;
  }

  // Input bytes taken by the two passes at a time: the scratch of half
  // patterns stays in the first-level cache.
  static constexpr std::size_t chunk_bytes = 2048;
  // The addends of the blocks after the last one, so that the second pass
  // may read a vector's worth past any index without wrapping.
  static constexpr std::uint32_t addend_overhang = 16;

  // Codes `pairs` whole pairs from `in`, moving the cycles and the addend
  // index on; returns the bytes written.
  std::size_t code_pairs_plain(const std::uint8_t* in, std::size_t pairs, std::uint8_t* out);
  std::size_t code_pairs_two_pass(const std::uint8_t* in, std::size_t pairs, std::uint8_t* out);

  coder_path path_;
  // Where each value stands in its cycle, by the input byte that gives the
  // value, which saves the flip in the hot loop.
  std::array<const block_patterns::entry*, value_count> position_{};
  // The key addends of each block, as words like the patterns': block k
  // (from 0) takes them at index k mod addend_period.
  std::array<std::uint32_t, addend_period + addend_overhang> addends_{};
  // The first pass's output: per pair the 16 bits of each half of the block
  // (the second half shifted down by 8), the first in the low 16 bits.
  std::array<std::uint32_t, chunk_bytes / 2> halves_{};
  std::uint32_t addend_index_ = 0;
  std::int64_t bytes_read_ = 0;
  bool holding_ = false;
  std::uint8_t held_ = 0;
};

}  // namespace phicode
