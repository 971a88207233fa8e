// The BMI2 weave: each group of 8 output bytes by one pdep of its data bits
// into their places. Worth choosing only where pdep runs in hardware.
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
// A group starts at a place of the pass and may reach past its end.
constexpr const layout::group_words& tables = layout::words_of_groups;

// A chunk of the input is tweaked 16 bytes at a time into a buffer first, so
// that the group loop only moves bits.
constexpr std::size_t chunk = 4096;

void tweak_chunk(const std::uint8_t* from, std::size_t size, std::uint64_t position,
                 std::uint8_t* to) {
  const __m128i addends =
      _mm_set1_epi16(static_cast<short>(tweak_addend(position + 1) << 8 | tweak_addend(position)));
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_store_si128(reinterpret_cast<__m128i*>(to + i), _mm_add_epi8(bytes, addends));
  }
  for (; i < size; ++i) {
    to[i] = tweaked(from[i], position + i);
  }
}

}  // namespace

// Groups for as long as 8 input bytes remain past the group's first bit.
// The bits come from absolute offsets into the span, so that no group waits
// for the accumulator of the one before.
weave_cursor encode(weave_cursor at, const std::uint8_t* const end) {
  if (end - at.src < 16) {
    return at;
  }
  // Locals, so that the stores, which may alias anything, force no reloads.
  const std::uint8_t* const base = at.src;
  const std::uint64_t first_place = at.taken + 1;
  std::uint8_t* dst = at.dst;
  std::size_t index = at.written % digit_count;

  // The first group takes the held bits (at most 7) ahead of the span's.
  const std::uint64_t head = at.bits | tweak_word(load_big_endian(base), first_place) >> at.count;
  std::uint32_t width = tables.widths[index];
  std::uint64_t word =
      __builtin_bswap64(_pdep_u64(head >> (64 - width), tables.masks[index]) | tables.codes[index]);
  std::memcpy(dst, &word, sizeof word);
  dst += group;
  index += group;
  if (index >= digit_count) {
    index -= digit_count;
  }
  // Input bits taken, from base's first bit; a group starts only below
  // `limit`, where 8 whole input bytes hold its bits.
  std::uint64_t taken_bits = width - at.count;
  const auto size = static_cast<std::uint64_t>(end - base);
  const std::uint64_t limit = 8 * (size - 7);

  alignas(16) std::uint8_t tweaked_chunk[chunk];
  while (taken_bits < limit) {
    const std::uint64_t start = taken_bits >> 3;
    const std::uint64_t chunk_size = common::least<std::uint64_t>(chunk, size - start);
    tweak_chunk(base + start, chunk_size, first_place + start, tweaked_chunk);
    // Bits from the chunk's first byte; a group needs 8 bytes from its first.
    std::uint64_t bit = taken_bits & 7;
    const std::uint64_t chunk_limit = 8 * (chunk_size - 7);
    while (bit < chunk_limit) {
      // As many groups as surely fit (at most 56 bits each) before the end
      // of the chunk or of the pass, so that the loop checks neither.
      const std::uint64_t fit = (chunk_limit - bit + 55) / 56;
      const std::uint64_t groups_left = (digit_count - index + 7) / 8;
      const std::uint64_t groups = common::least(fit, groups_left);
      for (std::uint64_t g = 0; g < groups; ++g) {
        const std::uint64_t bits = load_big_endian(tweaked_chunk + (bit >> 3));
        width = tables.widths[index];
        word = __builtin_bswap64(_pdep_u64(bits >> (64 - width - (bit & 7)), tables.masks[index]) |
                                 tables.codes[index]);
        std::memcpy(dst, &word, sizeof word);
        dst += group;
        bit += width;
        index += group;
      }
      if (index >= digit_count) {
        index -= digit_count;
      }
    }
    taken_bits = 8 * start + bit;
  }

  at.written += static_cast<std::uint64_t>(dst - at.dst);
  at.dst = dst;
  stand_at_bit(at, base, first_place - 1, taken_bits);
  return at;
}

}  // namespace digitweave::bmi2
