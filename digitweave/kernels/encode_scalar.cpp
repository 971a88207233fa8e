// The scalar weave, which runs everywhere: groups of 8 output bytes from one
// refill of a 64-bit accumulator, each byte looked up by its digit and its
// leading bits.
#include <cstddef>
#include <cstdint>

#include "common/kernel_array.hpp"
#include "digitweave/digit_stream.hpp"
#include "digitweave/kernels/kernels.hpp"
#include "digitweave/kernels/steps.hpp"
#include "digitweave/kernels/word_tweak.hpp"
#include "digitweave/weave_layout.hpp"

namespace digitweave::scalar {
namespace {

constexpr std::size_t group = 8;
// A pass and a group more, so that a group never wraps.
constexpr std::size_t places = digit_count + group;

// layout::compose() for every digit (row) and leading byte (column).
constexpr common::kernel_array<std::uint8_t, 10 * 256> composed_bytes = [] {
  common::kernel_array<std::uint8_t, 10 * 256> table{};
  for (std::uint32_t digit = 0; digit < 10; ++digit) {
    for (std::uint32_t lead = 0; lead < 256; ++lead) {
      table[digit * 256 + lead] =
          layout::compose(static_cast<std::uint8_t>(lead), layout::digit_places[digit]);
    }
  }
  return table;
}();

// For a group starting at each place: its digits' rows, where in the
// accumulator each of its bytes finds its bits, and the bits it takes.
struct group_tables {
  common::kernel_array<std::uint16_t, places> rows;
  common::kernel_array<std::uint8_t, places * group> offsets;
  common::kernel_array<std::uint8_t, places> widths;
};

constexpr group_tables tables = [] {
  group_tables t{};
  for (std::size_t k = 0; k < places; ++k) {
    t.rows[k] = static_cast<std::uint16_t>(layout::at(k).digit * 256);
    if (k + group > places) {
      continue;
    }
    for (std::size_t j = 0; j < group; ++j) {
      t.offsets[k * group + j] =
          static_cast<std::uint8_t>(layout::first_bit(k + j) - layout::first_bit(k));
    }
    t.widths[k] = static_cast<std::uint8_t>(layout::first_bit(k + group) - layout::first_bit(k));
  }
  return t;
}();

}  // namespace

// Refill to at least 56 bits, then write a group: 8 bytes of at most 7 data
// bits each, while 8 input bytes remain. The refill may also bring part of
// the next byte below the counted bits; those are the same bits the next
// refill, or the single bytes after the groups, bring again. Then the last
// bytes one at a time, for as long as 8 data bits remain.
weave_cursor encode(weave_cursor at, const std::uint8_t* const end) {
  // Locals, so that the stores, which may alias anything, force no reloads.
  std::uint64_t bits = at.bits;
  std::uint32_t count = at.count;
  std::size_t index = at.written % digit_count;
  const std::uint8_t* src = at.src;
  std::uint8_t* dst = at.dst;
  std::uint64_t taken = at.taken;
  while (end - src >= 8) {
    bits |= tweak_word(load_big_endian(src), taken + 1) >> count;
    const std::uint32_t whole = (63 - count) >> 3;
    src += whole;
    taken += whole;
    count |= 56;
    // Each byte of the group finds its bits by its own offset, so that no
    // byte waits for the shift of the one before.
    const std::uint16_t* const row = tables.rows.data() + index;
    const std::uint8_t* const offset = tables.offsets.data() + index * group;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < group; ++i) {
      dst[i] = composed_bytes[row[i] + ((bits << offset[i]) >> 56)];
    }
    const std::uint32_t used = tables.widths[index];
    bits <<= used;
    count -= used;
    dst += group;
    index += group;
    if (index >= digit_count) {
      index -= digit_count;
    }
  }
  at.written += static_cast<std::uint64_t>(dst - at.dst);
  at.bits = bits;
  at.count = count;
  at.src = src;
  at.dst = dst;
  at.taken = taken;
  while (weave_one(at, end)) {
  }
  return at;
}

}  // namespace digitweave::scalar
