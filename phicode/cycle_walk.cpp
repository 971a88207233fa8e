#include <bit>
#include <cstring>

#include "phicode/block_layout.hpp"
#include "phicode/kernels.hpp"

namespace phicode {
namespace {

// Writes the block's three bytes. On a little-endian machine one 4-byte store
// does it; the fourth byte is overwritten by the next block or lies within
// the room the coder asks for.
void store_block(std::uint32_t word, std::uint8_t* out) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &word, sizeof word);
  } else {
    const std::uint8_t b[3] = {static_cast<std::uint8_t>(word),
                               static_cast<std::uint8_t>(word >> 8),
                               static_cast<std::uint8_t>(word >> 16)};
    std::memcpy(out, b, sizeof b);
  }
}

// Walks one pair: each byte's step gives its half's bits and its value's next
// place. A pair of equal values takes two successive representations.
inline void walk_pair(std::uint32_t* position, const cycle_tables::step* first_steps,
                      const cycle_tables::step* second_steps, const std::uint8_t* in,
                      std::uint8_t* out) {
  const std::uint32_t first_byte = in[0];
  const cycle_tables::step first = first_steps[position[first_byte]];
  position[first_byte] = static_cast<std::uint32_t>(first);
  const std::uint32_t second_byte = in[1];
  const cycle_tables::step second = second_steps[position[second_byte]];
  position[second_byte] = static_cast<std::uint32_t>(second);
  store_block(static_cast<std::uint32_t>((first | second) >> 32), out);
}

}  // namespace

// Four pairs a step at fixed offsets, since each pair is short and the
// pointer updates would otherwise cost as much as the pair.
void walk_cycles(std::uint32_t* position, const std::uint8_t* in, std::size_t pairs,
                 std::uint8_t* out) {
  const cycle_tables& tables = cycle_tables::get();
  const cycle_tables::step* const first_steps = tables.steps(block_half::first);
  const cycle_tables::step* const second_steps = tables.steps(block_half::second);
  std::size_t k = 0;
  for (; k + 4 <= pairs; k += 4) {
    walk_pair(position, first_steps, second_steps, in, out);
    walk_pair(position, first_steps, second_steps, in + 2, out + 3);
    walk_pair(position, first_steps, second_steps, in + 4, out + 6);
    walk_pair(position, first_steps, second_steps, in + 6, out + 9);
    in += 8;
    out += 12;
  }
  for (; k < pairs; ++k) {
    walk_pair(position, first_steps, second_steps, in, out);
    in += 2;
    out += 3;
  }
}

void read_bytes(const std::uint8_t* in, std::size_t blocks, std::uint8_t* out) {
  const cycle_tables& tables = cycle_tables::get();
  const std::uint8_t* const first = tables.bytes(block_half::first);
  const std::uint8_t* const second = tables.bytes(block_half::second);
  for (std::size_t k = 0; k < blocks; ++k) {
    const std::uint32_t bits = bits_of(in[3 * k], in[3 * k + 1], in[3 * k + 2]);
    out[2 * k] = first[bits >> 12];
    out[2 * k + 1] = second[bits & 0xFFF];
  }
}

std::size_t same_blocks(const std::uint8_t* coded, const std::uint8_t* recoded,
                        std::size_t blocks) {
  if (std::memcmp(coded, recoded, 3 * blocks) == 0) {
    return blocks;
  }
  std::size_t i = 0;
  while (coded[i] == recoded[i]) {
    ++i;
  }
  return i / 3;
}

// Within a word the low seven bits of each byte cannot carry into the next
// byte, and the top bits are added without carry.
void add_key_words(const common::key_addends& addends, std::uint64_t place,
                   const std::uint8_t* from, std::uint8_t* to, std::size_t n) {
  if (addends.null()) {
    if (to != from) {
      std::memcpy(to, from, n);
    }
    return;
  }
  constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7F;
  while (n > 0) {
    const std::size_t stretch =
        n < common::key_addends::max_stretch ? n : common::key_addends::max_stretch;
    const std::uint8_t* const addend_row = addends.at(place);
    std::size_t i = 0;
    for (; i + 8 <= stretch; i += 8) {
      std::uint64_t word = 0;
      std::uint64_t addend = 0;
      std::memcpy(&word, from + i, sizeof word);
      std::memcpy(&addend, addend_row + i, sizeof addend);
      word = ((word & low_bits) + (addend & low_bits)) ^ ((word ^ addend) & ~low_bits);
      std::memcpy(to + i, &word, sizeof word);
    }
    for (; i < stretch; ++i) {
      to[i] = static_cast<std::uint8_t>(from[i] + addend_row[i]);
    }
    from += stretch;
    to += stretch;
    place += stretch;
    n -= stretch;
  }
}

}  // namespace phicode
