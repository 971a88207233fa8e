#include <bit>
#include <cstring>

#include "phicode/block_layout.hpp"
#include "phicode/kernels/kernels.hpp"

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
// place. A pair of equal values takes two successive representations. Gives
// the block as a word, byte 0 in the low 8 bits.
inline std::uint64_t walk_pair(std::uint32_t* position, const cycle_tables::step* first_steps,
                               const cycle_tables::step* second_steps, std::uint32_t first_byte,
                               std::uint32_t second_byte) {
  const cycle_tables::step first = first_steps[position[first_byte]];
  position[first_byte] = static_cast<std::uint32_t>(first);
  const cycle_tables::step second = second_steps[position[second_byte]];
  position[second_byte] = static_cast<std::uint32_t>(second);
  return (first | second) >> 32;
}

// Byte k of a little-endian word: the input's byte k.
constexpr std::uint32_t byte_at(std::uint64_t word, int k) {
  return static_cast<std::uint32_t>(word >> (8 * k) & 0xFF);
}

// The blocks of four pairs: their eight bytes read as one word, their twelve
// block bytes given as two words, the first eight and the last four, so that
// they take two stores. The walk is bound by how many loads and stores the
// processor issues, one of each per byte for its place and a load for its
// step, so the input and output take as few as they can.
struct four_blocks {
  std::uint64_t low;
  std::uint32_t high;
};

[[gnu::always_inline]] inline four_blocks walk_four(std::uint32_t* position, const cycle_tables::step* first_steps,
                      const cycle_tables::step* second_steps, const std::uint8_t* in) {
  std::uint64_t pairs = 0;
  std::memcpy(&pairs, in, sizeof pairs);
  const std::uint64_t b0 =
      walk_pair(position, first_steps, second_steps, byte_at(pairs, 0), byte_at(pairs, 1));
  const std::uint64_t b1 =
      walk_pair(position, first_steps, second_steps, byte_at(pairs, 2), byte_at(pairs, 3));
  const std::uint64_t b2 =
      walk_pair(position, first_steps, second_steps, byte_at(pairs, 4), byte_at(pairs, 5));
  const std::uint64_t b3 =
      walk_pair(position, first_steps, second_steps, byte_at(pairs, 6), byte_at(pairs, 7));
  return {b0 | b1 << 24 | b2 << 48, static_cast<std::uint32_t>(b2 >> 16 | b3 << 8)};
}

// Whether the block at `coded` is the word's three bytes.
bool same_block(std::uint64_t word, const std::uint8_t* coded) {
  return coded[0] == (word & 0xFF) && coded[1] == (word >> 8 & 0xFF) &&
         coded[2] == (word >> 16 & 0xFF);
}

}  // namespace

block_state::block_state(const common::key_string& key, direction way)
    : addends(key, way == direction::encode ? block_signs : common::turned_round(block_signs)) {
  const cycle_tables& tables = cycle_tables::get();
  for (std::int32_t value = 0; value < value_count; ++value) {
    std::int32_t byte = value;
    flip_top_bit(byte);
    position[static_cast<std::size_t>(byte)] = tables.start(value);
  }
}

void walk_cycles(block_state& state, const std::uint8_t* in, std::size_t pairs, std::uint8_t* out) {
  std::uint32_t* const position = state.position.data();
  const cycle_tables& tables = cycle_tables::get();
  const cycle_tables::step* const first_steps = tables.steps(block_half::first);
  const cycle_tables::step* const second_steps = tables.steps(block_half::second);
  std::size_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; k + 4 <= pairs; k += 4) {
      const four_blocks four = walk_four(position, first_steps, second_steps, in);
      std::memcpy(out, &four.low, sizeof four.low);
      std::memcpy(out + sizeof four.low, &four.high, sizeof four.high);
      in += 8;
      out += 12;
    }
  }
  for (; k < pairs; ++k) {
    store_block(
        static_cast<std::uint32_t>(walk_pair(position, first_steps, second_steps, in[0], in[1])),
        out);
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

std::size_t check_cycles(block_state& state, const std::uint8_t* in, std::size_t pairs,
                         const std::uint8_t* coded) {
  std::uint32_t* const position = state.position.data();
  const cycle_tables& tables = cycle_tables::get();
  const cycle_tables::step* const first_steps = tables.steps(block_half::first);
  const cycle_tables::step* const second_steps = tables.steps(block_half::second);
  std::size_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; k + 4 <= pairs; k += 4) {
      const four_blocks four = walk_four(position, first_steps, second_steps, in);
      std::uint64_t low = 0;
      std::uint32_t high = 0;
      std::memcpy(&low, coded, sizeof low);
      std::memcpy(&high, coded + sizeof low, sizeof high);
      if (low != four.low || high != four.high) {
        // The places have moved on past the bad block; the decoder stops.
        const std::uint64_t blocks[4] = {four.low, four.low >> 24,
                                         four.low >> 48 | std::uint64_t{four.high} << 16,
                                         four.high >> 8};
        std::size_t same = 0;
        while (same_block(blocks[same], coded + 3 * same)) {
          ++same;
        }
        return k + same;
      }
      in += 8;
      coded += 12;
    }
  }
  for (; k < pairs; ++k) {
    if (!same_block(walk_pair(position, first_steps, second_steps, in[0], in[1]), coded)) {
      return k;
    }
    in += 2;
    coded += 3;
  }
  return pairs;
}

const std::uint8_t* addends_from(const block_state& state, std::uint64_t place) {
  return state.addends.null() ? nullptr : state.addends.at(place);
}

// Within a word the low seven bits of each byte cannot carry into the next
// byte, and the top bits are added without carry.
void add_key_words(const block_state& state, std::uint64_t place, const std::uint8_t* from,
                   std::uint8_t* to, std::size_t n) {
  const common::key_addends& addends = state.addends;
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
