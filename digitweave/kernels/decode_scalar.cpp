// The scalar decoder, which runs everywhere: groups of 8 woven bytes, each
// byte's data bits looked up by its digit and its value (with a mark where
// its code bits are not its digit's), put together at their places in one
// word without waiting on each other, and the bytes they complete written
// at once; then the bytes of a group that fails, and the last ones, one at
// a time.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/kernel_array.hpp"
#include "digitweave/digit_stream.hpp"
#include "digitweave/kernels/kernels.hpp"
#include "digitweave/kernels/steps.hpp"
#include "digitweave/kernels/word_tweak.hpp"
#include "digitweave/weave_layout.hpp"

namespace digitweave::scalar {
namespace {

constexpr std::size_t group = 8;
// A group starts at a place of the pass and may reach past its end.
constexpr std::size_t places = digit_count + group;
constexpr std::uint8_t not_woven = 0x80;

// data_of() for every digit (row) and byte (column), or not_woven where the
// byte's code bits are not the digit's.
constexpr common::kernel_array<std::uint8_t, 10 * 256> data_bytes = [] {
  common::kernel_array<std::uint8_t, 10 * 256> table{};
  for (std::uint32_t digit = 0; digit < 10; ++digit) {
    const layout::place& p = layout::digit_places[digit];
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
      const auto b = static_cast<std::uint8_t>(byte);
      table[digit * 256 + byte] = (b & ~p.data_mask) == p.code ? layout::data_of(b, p) : not_woven;
    }
  }
  return table;
}();

// For a group starting at each place: its digits' rows, how far each byte's
// data bits stand from the group's last bit, how many it holds, and, as the
// bits held before it are fixed by its place, the whole bytes it completes
// and the shift that brings them to the top.
struct group_tables {
  common::kernel_array<std::uint16_t, places> rows;
  common::kernel_array<std::uint8_t, digit_count * group> shifts;
  common::kernel_array<std::uint8_t, digit_count> widths;
  common::kernel_array<std::uint8_t, digit_count> wholes;
  common::kernel_array<std::uint8_t, digit_count> tops;
};

constexpr group_tables tables = [] {
  group_tables t{};
  for (std::size_t k = 0; k < places; ++k) {
    t.rows[k] = static_cast<std::uint16_t>(layout::at(k).digit * 256);
  }
  for (std::size_t k = 0; k < digit_count; ++k) {
    const std::uint64_t from = layout::first_bit(k);
    const std::uint64_t to = layout::first_bit(k + group);
    for (std::size_t j = 0; j < group; ++j) {
      t.shifts[k * group + j] = static_cast<std::uint8_t>(to - layout::first_bit(k + j + 1));
    }
    t.widths[k] = static_cast<std::uint8_t>(to - from);
    t.wholes[k] = static_cast<std::uint8_t>(to / 8 - from / 8);
    t.tops[k] = static_cast<std::uint8_t>(64 - (from % 8 + (to - from)));
  }
  return t;
}();

// Undoes the tweak of `size` bytes, the first at file position `position`,
// 8 at a time.
void untweak(std::uint8_t* bytes, std::size_t size, std::uint64_t position) {
  const auto negated = [](std::uint64_t at) {
    return static_cast<std::uint8_t>(-tweak_addend(at));
  };
  std::uint64_t addends = 0;
  for (std::uint64_t i = 0; i < 8; ++i) {
    addends = addends << 8 | negated(position + i);
  }
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t word = __builtin_bswap64(add_bytes(load_big_endian(bytes + i), addends));
    std::memcpy(bytes + i, &word, sizeof word);
  }
  for (; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(bytes[i] + negated(position + i));
  }
}

// Groups a batch, then their bytes untweaked while still in the cache.
constexpr std::size_t batch = 512;

}  // namespace

unweave_cursor decode(unweave_cursor at, const std::uint8_t* const end) {
  // Locals, so that the stores, which may alias anything, force no reloads.
  const std::uint8_t* src = at.src;
  std::uint8_t* dst = at.dst;
  // The bits above the held ones are left as they come: each group's bytes
  // are taken from the top after a shift that drops them.
  std::uint64_t bits = at.bits;
  std::size_t index = at.seen % digit_count;
  bool checks = true;
  while (checks && end - src >= static_cast<std::ptrdiff_t>(group)) {
    std::uint8_t* const from = dst;
    const std::size_t groups =
        common::least<std::size_t>(batch, static_cast<std::size_t>(end - src) / group);
    for (std::size_t g = 0; g < groups; ++g) {
      const std::uint16_t* const row = tables.rows.data() + index;
      const std::uint8_t* const shift = tables.shifts.data() + index * group;
      std::uint64_t word = 0;
      std::uint8_t marks = 0;
#pragma GCC unroll 8
      for (std::size_t j = 0; j < group; ++j) {
        const std::uint8_t data = data_bytes[row[j] + src[j]];
        marks |= data;
        word |= std::uint64_t{data} << shift[j];
      }
      if ((marks & not_woven) != 0) {
        checks = false;
        break;
      }
      bits = bits << tables.widths[index] | word;
      const std::uint64_t out = __builtin_bswap64(bits << tables.tops[index]);
      std::memcpy(dst, &out, sizeof out);
      dst += tables.wholes[index];
      src += group;
      index += group;
      if (index >= digit_count) {
        index -= digit_count;
      }
    }
    untweak(from, static_cast<std::size_t>(dst - from),
            at.made + static_cast<std::uint64_t>(from - at.dst) + 1);
  }
  move_cursor(at, src, dst, bits);
  // A group that fails, and the last bytes, one at a time: the cursor stops
  // right before the byte at fault.
  while (at.src != end && unweave_one(at)) {
  }
  return at;
}

}  // namespace digitweave::scalar
