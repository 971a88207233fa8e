// The BMI2 decoder: 8 woven bytes a step, as one big-endian word, their code
// bits checked by one compare and their data bits gathered by one pext. Worth
// choosing only where pext runs in hardware.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/kernel_array.hpp"
#include "digitweave/digit_stream.hpp"
#include "digitweave/kernels/kernels.hpp"
#include "digitweave/kernels/steps.hpp"
#include "digitweave/kernels/word_tweak.hpp"
#include "digitweave/weave_layout.hpp"

namespace digitweave::bmi2 {
namespace {

constexpr std::size_t group = layout::word_group;

constexpr const layout::group_words& words = layout::words_of_groups;

// For a group starting at each place of the pass: as the bits held before it
// are fixed by its place, the whole bytes it completes and the shift that
// brings them to the top.
struct byte_tables {
  common::kernel_array<std::uint8_t, digit_count> wholes;
  common::kernel_array<std::uint8_t, digit_count> tops;
};

constexpr byte_tables tables = [] {
  byte_tables t{};
  for (std::size_t k = 0; k < digit_count; ++k) {
    const std::uint64_t from = layout::first_bit(k);
    const std::uint64_t to = layout::first_bit(k + group);
    t.wholes[k] = static_cast<std::uint8_t>(to / 8 - from / 8);
    t.tops[k] = static_cast<std::uint8_t>(64 - (from % 8 + (to - from)));
  }
  return t;
}();

// Undoes the tweak of `size` bytes, the first at file position `position`,
// 16 at a time.
void untweak(std::uint8_t* bytes, std::size_t size, std::uint64_t position) {
  const auto negated = [](std::uint64_t at) {
    return static_cast<std::uint8_t>(-tweak_addend(at));
  };
  const __m128i addends =
      _mm_set1_epi16(static_cast<short>(negated(position + 1) << 8 | negated(position)));
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_add_epi8(b, addends));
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
      const std::uint64_t word = load_big_endian(src);
      if (((word ^ words.codes[index]) & ~words.masks[index]) != 0) {
        checks = false;
        break;
      }
      // At most 7 bits held and 56 new ones, which make at least 4 bytes.
      bits = bits << words.widths[index] | _pext_u64(word, words.masks[index]);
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
  return at;
}

}  // namespace digitweave::bmi2
