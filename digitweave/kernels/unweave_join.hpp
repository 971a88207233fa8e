#pragma once

// The tables of the vector decoders, which join the data bits of woven
// bytes pairwise by multiplies: bytes to 16-bit lanes, to 32, to 64, so that
// each quadword's data bits stand in one lane as a pext would give them.
// Data only: each kernel's file keeps its own code.

#include <cstddef>
#include <cstdint>

#include "common/kernel_array.hpp"
#include "digitweave/weave_layout.hpp"

namespace digitweave::join {

inline constexpr std::size_t group = 8;

constexpr std::uint32_t width(std::size_t from, std::size_t to) {
  return static_cast<std::uint32_t>(layout::first_bit(to) - layout::first_bit(from));
}

// For woven bytes 0 to places - 1, from the start of a period of the layout.
template <std::size_t places>
struct tables {
  // By woven byte: its code bits and where its data bits stand; where its
  // bit 7 goes when its data bits are moved to its bottom; and, for the
  // first of a pair, the multiplier that joins it to the second.
  common::kernel_array<std::uint8_t, places> codes;
  common::kernel_array<std::uint8_t, places> data_masks;
  common::kernel_array<std::uint8_t, places> tops;
  common::kernel_array<std::uint8_t, places> pairs;
  // By pair of bytes, the same for the first of two pairs.
  common::kernel_array<std::uint16_t, places / 2> quads;
  // By quadword: the multiplier that joins its halves; its data bits, and,
  // as the bits held before it are fixed by its place, the whole bytes it
  // completes and the shift that brings its bits to the top of a word with
  // the bits held before it.
  common::kernel_array<std::uint64_t, places / group> halves;
  common::kernel_array<std::uint8_t, places / group> widths;
  common::kernel_array<std::uint8_t, places / group> wholes;
  common::kernel_array<std::uint8_t, places / group> tops_of_word;
};

template <std::size_t places>
constexpr tables<places> make_tables() {
  static_assert(places % group == 0);
  tables<places> t{};
  for (std::size_t k = 0; k < places; ++k) {
    const layout::place p = layout::at(k);
    t.codes[k] = p.code;
    t.data_masks[k] = p.data_mask;
    t.tops[k] = static_cast<std::uint8_t>(1u << (p.width - 1));
    t.pairs[k] = static_cast<std::uint8_t>(k % 2 == 0 ? 1u << layout::at(k + 1).width : 1u);
    if (k % 2 == 0) {
      t.quads[k / 2] = static_cast<std::uint16_t>(k % 4 == 0 ? 1u << width(k + 2, k + 4) : 1u);
    }
    if (k % group == 0) {
      const std::uint64_t from = layout::first_bit(k);
      const std::uint32_t bits = width(k, k + group);
      t.halves[k / group] = std::uint64_t{1} << width(k + 4, k + group);
      t.widths[k / group] = static_cast<std::uint8_t>(bits);
      t.wholes[k / group] = static_cast<std::uint8_t>((from + bits) / 8 - from / 8);
      t.tops_of_word[k / group] = static_cast<std::uint8_t>(64 - (from % 8 + bits));
    }
  }
  return t;
}

}  // namespace digitweave::join
