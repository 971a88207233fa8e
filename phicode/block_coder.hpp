#pragma once

// The program runs block_coder's fastest path: one walk over each value's
// cycle that stores every block as it goes, then the key added over the run
// of finished blocks (32 bytes at a time where the processor has AVX2, 8 at a
// time in a word otherwise). The plain path, which the tests hold the others
// to, codes by the rules themselves: next_representation, pack_block and
// mix_block_key for every pair.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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
// then only follows each value's cycle instead of applying the rules.
class block_patterns {
 public:
  static constexpr std::int32_t max_period = 16;

  // One representation of a value as it fills one half of a block: that
  // half's bits of the block as a word (byte 0 of the block in the low 8
  // bits) in the high 32 bits, and the index of the representation after it
  // in the low 32 bits. Following a cycle is then one load per byte, its low
  // half stored back as the value's new place; the two halves' bits never
  // overlap, so a block is the two steps or-ed together and shifted down.
  using step = std::uint64_t;

  static const block_patterns& get();

  std::int32_t period(std::int32_t value) const { return period_[value]; }
  // The block that only the given half of the value's occurrence (counted
  // from 0; it wraps around the cycle) fills.
  block pattern(std::int32_t value, std::int64_t occurrence, block_half half) const;

  // Where a value's cycle starts, as an index into both step tables; a coder
  // keeps one such index per value.
  std::uint32_t start(std::int32_t value) const { return start_[value]; }
  const step* steps(block_half half) const {
    return half == block_half::first ? first_steps_.data() : second_steps_.data();
  }

 private:
  block_patterns();

  static constexpr std::size_t step_room = std::size_t{value_count} * std::size_t{max_period};
  std::array<step, step_room> first_steps_{};
  std::array<step, step_room> second_steps_{};
  std::array<std::uint32_t, value_count> start_{};
  std::array<std::int32_t, value_count> period_{};
};

// How a coder runs its spans: the fastest way this machine has, the walk
// with the key added a word at a time (what processors without AVX2 run),
// or by the rules. All give the same bytes; the choice exists so that each
// path can be tested and measured here.
enum class coder_path { fastest, scalar, plain };

// Codes byte pairs into three-byte blocks, mixed with the key. Constructing
// it starts every value at the first representation of its cycle.
class block_coder final : public common::stream_coder {
 public:
  explicit block_coder(const common::key_string& key, coder_path path = coder_path::fastest);

  // Every path runs on any processor; fastest is the scalar path where AVX2
  // is missing or compiled out.
  static bool path_runs(coder_path path);

  std::size_t code_bound(std::size_t n) const override;
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override;
  std::size_t close_bound() const override;
  std::size_t close(std::uint8_t* out) override;

 private:
  // Pairs walked before their key is added, so that the blocks are still in
  // the first-level cache when the key goes on.
  static constexpr std::size_t run_pairs = 2048;

  // Codes `pairs` whole pairs from `in`; returns the bytes written.
  std::size_t code_pairs(const std::uint8_t* in, std::size_t pairs, std::uint8_t* out);
  std::size_t code_pairs_walking(const std::uint8_t* in, std::size_t pairs, std::uint8_t* out);
  std::size_t code_pairs_by_rules(const std::uint8_t* in, std::size_t pairs, std::uint8_t* out);

  coder_path path_;
  key_addends addends_;
  common::key_string key_;
  // Where each value stands in its cycle (an index into the step tables), by
  // the input byte that gives the value, which saves the flip in the hot loop.
  std::array<std::uint32_t, value_count> position_{};
  // The plain path's rows, as next_representation keeps them.
  std::unique_ptr<representation_table> rows_;
  std::int64_t bytes_read_ = 0;
  std::int64_t pairs_coded_ = 0;
  bool holding_ = false;
  std::uint8_t held_ = 0;
};

}  // namespace phicode
