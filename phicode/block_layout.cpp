#include "phicode/block_layout.hpp"

#include <cstdlib>
#include <memory>

namespace phicode {
namespace {

constexpr std::int32_t top_bit = 128;
constexpr block_half both_halves[] = {block_half::first, block_half::second};

// The block as a word, byte 0 in the low 8 bits, so that on a little-endian
// machine storing the word writes the bytes in their order.
std::uint32_t word_of(const block& b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16;
}

// The byte a half's 12 bits add up to: digit k of the first half is bit 11 -
// k of them, of the second half bit k.
std::uint8_t byte_of(std::uint32_t bits, block_half half) {
  std::int32_t value = 0;
  for (std::int32_t k = 0; k < digit_count; ++k) {
    const std::int32_t bit = half == block_half::first ? digit_count - 1 - k : k;
    value += static_cast<std::int32_t>(bits >> bit & 1) * fib_weights[k];
  }
  if (value >= value_count) {
    return 0x00;
  }
  flip_top_bit(value);
  return static_cast<std::uint8_t>(value);
}

// A value's cycle, each representation packed into each half on its own.
struct packed_cycle {
  std::int32_t period = 0;
  std::array<std::array<block, 2>, cycle_tables::max_period> halves{};
};

// Runs the rules on the value's row, empty at first, until it comes back to
// its first representation.
packed_cycle cycle_of(std::int32_t value, representation_table& scratch) {
  packed_cycle cycle;
  next_representation(value, fib_weights, scratch);
  const representation_row first = scratch[value];
  do {
    if (cycle.period == cycle_tables::max_period) {
      std::abort();  // the rules no longer close this cycle
    }
    auto& halves = cycle.halves[static_cast<std::size_t>(cycle.period)];
    pack_block(halves[0], scratch[value], block_half::first);
    pack_block(halves[1], scratch[value], block_half::second);
    ++cycle.period;
    next_representation(value, fib_weights, scratch);
  } while (scratch[value] != first);
  return cycle;
}

}  // namespace

void flip_top_bit(std::int32_t& value) {
  if (value < top_bit) {
    value += top_bit;
  } else {
    value -= top_bit;
  }
}

void pack_block(block& b, const representation_row& row, block_half half) {
  // As one 24-bit number (byte 0 highest), digit k of the first value is bit
  // 23 - k and digit k of the second value is bit k.
  std::uint32_t bits = 0;
  for (std::int32_t k = 0; k < digit_count; ++k) {
    if (row[k] == 1) {
      bits |= std::uint32_t{1} << (half == block_half::first ? 23 - k : k);
    }
  }
  b[0] = static_cast<std::uint8_t>(b[0] | bits >> 16);
  b[1] = static_cast<std::uint8_t>(b[1] | bits >> 8);
  b[2] = static_cast<std::uint8_t>(b[2] | bits);
}

cycle_tables::cycle_tables() {
  for (const block_half half : both_halves) {
    for (std::uint32_t bits = 0; bits < half_patterns; ++bits) {
      bytes_[index_of(half)][bits] = byte_of(bits, half);
    }
  }
  auto scratch = std::make_unique<representation_table>();
  std::uint32_t count = 0;
  for (std::int32_t value = 0; value < value_count; ++value) {
    const packed_cycle cycle = cycle_of(value, *scratch);
    start_[value] = count;
    for (std::int32_t k = 0; k < cycle.period; ++k) {
      const std::uint32_t place = count + static_cast<std::uint32_t>(k);
      const std::uint32_t next = count + static_cast<std::uint32_t>((k + 1) % cycle.period);
      for (const block_half half : both_halves) {
        const block& b = cycle.halves[static_cast<std::size_t>(k)][index_of(half)];
        steps_[index_of(half)][place] = step{word_of(b)} << 32 | next;
      }
    }
    count += static_cast<std::uint32_t>(cycle.period);
  }
}

const cycle_tables& cycle_tables::get() {
  static const cycle_tables tables;
  return tables;
}

}  // namespace phicode
