// The BMI2 decoder: 8 woven bytes a step, as one big-endian word, their code
// bits checked by one compare and their data bits gathered by one pext. Worth
// choosing only where pext runs in hardware.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "digitweave/digit_stream.hpp"
#include "digitweave/unweave_kernel.hpp"
#include "digitweave/weave_layout.hpp"
#include "digitweave/word_tweak.hpp"

namespace digitweave {
namespace {

constexpr std::size_t group = 8;

// For a group starting at each place of the pass, as one big-endian word of
// its 8 bytes: where its data bits stand, its code bits, and how many data
// bits it holds.
struct group_tables {
  std::array<std::uint64_t, digit_count> masks;
  std::array<std::uint64_t, digit_count> codes;
  std::array<std::uint8_t, digit_count> widths;
};

constexpr group_tables tables = [] {
  group_tables t{};
  for (std::size_t k = 0; k < digit_count; ++k) {
    for (std::size_t j = 0; j < group; ++j) {
      const layout::place p = layout::at(k + j);
      t.masks[k] = t.masks[k] << 8 | p.data_mask;
      t.codes[k] = t.codes[k] << 8 | p.code;
    }
    t.widths[k] = static_cast<std::uint8_t>(layout::first_bit(k + group) - layout::first_bit(k));
  }
  return t;
}();

// What undoes the tweak of eight bytes, the first at position 1 or 2 by
// index 1 or 0: each byte's addend negated.
constexpr std::array<std::uint64_t, 2> untweaks = [] {
  std::array<std::uint64_t, 2> words{};
  for (std::uint64_t parity = 0; parity < 2; ++parity) {
    for (std::uint64_t i = 0; i < 8; ++i) {
      const auto addend = static_cast<std::uint8_t>(-tweak_addend(2 - parity + i));
      words[parity] = words[parity] << 8 | addend;
    }
  }
  return words;
}();

}  // namespace

void unweave_pext(unweave_cursor& at, const std::uint8_t* const end) {
  // Locals, so that the stores, which may alias anything, force no reloads.
  const std::uint8_t* src = at.src;
  std::uint8_t* dst = at.dst;
  std::uint64_t bits = at.bits;
  std::uint32_t count = at.count;
  std::uint64_t made = at.made;
  std::size_t index = at.seen % digit_count;
  while (end - src >= static_cast<std::ptrdiff_t>(group)) {
    const std::uint64_t word = load_big_endian(src);
    if ((word & ~tables.masks[index]) != tables.codes[index]) {
      break;
    }
    // At most 7 bits held and 56 new ones: the accumulator holds them all,
    // and they make at least 4 bytes.
    const std::uint32_t width = tables.widths[index];
    bits = bits << width | _pext_u64(word, tables.masks[index]);
    count += width;
    const std::uint32_t whole = count >> 3;
    count &= 7;
    const std::uint64_t out =
        add_bytes((bits >> count) << (64 - 8 * whole), untweaks[(made + 1) & 1]);
    const std::uint64_t swapped = __builtin_bswap64(out);
    std::memcpy(dst, &swapped, sizeof swapped);
    dst += whole;
    made += whole;
    bits &= (std::uint64_t{1} << count) - 1;
    src += group;
    index += group;
    if (index >= digit_count) {
      index -= digit_count;
    }
  }
  at.seen += static_cast<std::uint64_t>(src - at.src);
  at.src = src;
  at.dst = dst;
  at.bits = bits;
  at.count = count;
  at.made = made;
}

}  // namespace digitweave
