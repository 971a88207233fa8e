#pragma once

// How a byte pair fills a block of three bytes: each value's cycle of
// representations, worked out once by the rules (next_representation), as
// the tables that every kernel follows. The coder walks from a value's place
// to the bits of its next representation; the decoder reads a half's bits
// back to the byte they add up to.

#include <array>
#include <cstddef>
#include <cstdint>

#include "phicode/representation_table.hpp"

namespace phicode {

// The three bytes of one cycle, in the order they are written.
using block = std::array<std::uint8_t, 3>;

// How the key goes on over a block: added at bytes 0 and 2, subtracted at
// byte 1 (common::key_addends' sign pattern).
inline constexpr std::array<bool, 3> block_signs = {false, true, false};

// Which half of a block a row fills: the first value's digits run from bit 7
// of byte 0 down, the second value's from bit 0 of byte 2 up (mirrored).
enum class block_half { first, second };

// Exchanges bit 7 of a byte value (0 to 255): 0x00 gives 128, 0x80 gives 0.
void flip_top_bit(std::int32_t& value);

// Sets the bits of the row's 1 digits in its half of the block; other bits
// stay as they are.
void pack_block(block& b, const representation_row& row, block_half half);

// The block as a 24-bit number, byte 0 highest: the first half is its top 12
// bits, the second half its low 12 bits.
constexpr std::uint32_t bits_of(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
  return std::uint32_t{b0} << 16 | std::uint32_t{b1} << 8 | b2;
}

class cycle_tables {
 public:
  static constexpr std::int32_t max_period = 16;
  // Every place of every cycle, one after the other (the cycles hold 1769).
  static constexpr std::size_t place_room = std::size_t{value_count} * std::size_t{max_period};

  // One representation of a value as it fills one half of a block: that
  // half's bits of the block as a word (byte 0 of the block in the low 8
  // bits) in the high 32 bits, and the place of the representation after it
  // in the low 32 bits. Following a cycle is then one load per byte, its low
  // half stored back as the value's new place; the two halves' bits never
  // overlap, so a block is the two steps or-ed together and shifted down.
  using step = std::uint64_t;

  static constexpr std::size_t half_patterns = 4096;

  static const cycle_tables& get();

  // Where a value's cycle starts; a coder keeps one place per value.
  std::uint32_t start(std::int32_t value) const { return start_[value]; }
  const step* steps(block_half half) const { return steps_[index_of(half)].data(); }
  // The byte whose value a half's 12 bits add up to, by those bits as
  // bits_of() places them. Bits that add up to more than 255 give 0x00,
  // whose value 128 is never written as them.
  const std::uint8_t* bytes(block_half half) const { return bytes_[index_of(half)].data(); }

 private:
  cycle_tables();

  static constexpr std::size_t index_of(block_half half) {
    return half == block_half::first ? 0 : 1;
  }

  std::array<std::array<step, place_room>, 2> steps_{};
  std::array<std::array<std::uint8_t, half_patterns>, 2> bytes_{};
  std::array<std::uint32_t, value_count> start_{};
};

}  // namespace phicode
