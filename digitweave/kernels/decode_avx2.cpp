// The AVX2 decoder: 32 woven bytes a step. Each step checks every byte's
// code bits by one compare, moves each byte's data bits together at its
// bottom and joins them pairwise by multiplies (bytes to 16-bit lanes, to
// 32, to 64), so that each quadword's data bits stand in one lane as a pext
// would give them (where pext is microcoded, this is what takes its place);
// the lanes then go out as in the pext kernel, a batch at a time, and are
// untweaked while still in the cache.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/kernel_array.hpp"
#include "digitweave/digit_stream.hpp"
#include "digitweave/kernels/kernels.hpp"
#include "digitweave/kernels/steps.hpp"
#include "digitweave/kernels/unweave_join.hpp"
#include "digitweave/weave_layout.hpp"

namespace digitweave::avx2 {
namespace {

constexpr std::size_t step = 32;
using join::group;
// A step starting late in the period reads a step past its end.
constexpr std::size_t places = layout::long_period + step;

constexpr join::tables<places> tables = join::make_tables<places>();

template <class T>
__m256i load(const T* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Undoes the tweak of `size` bytes, the first at file position `position`,
// 32 at a time.
void untweak(std::uint8_t* bytes, std::size_t size, std::uint64_t position) {
  const auto negated = [](std::uint64_t at) {
    return static_cast<std::uint8_t>(-tweak_addend(at));
  };
  const __m256i addends =
      _mm256_set1_epi16(static_cast<short>(negated(position + 1) << 8 | negated(position)));
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i),
                        _mm256_add_epi8(load(bytes + i), addends));
  }
  for (; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(bytes[i] + negated(position + i));
  }
}

// Steps a batch, then their bytes untweaked while still in the cache.
constexpr std::size_t batch = 128;

}  // namespace

unweave_cursor decode(unweave_cursor at, const std::uint8_t* const end) {
  while (at.seen % group != 0) {
    if (at.src == end || !unweave_one(at)) {
      return at;
    }
  }
  // Locals, so that the stores, which may alias anything, force no reloads.
  const std::uint8_t* src = at.src;
  std::uint8_t* dst = at.dst;
  // The bits above the held ones are left as they come: each group's bytes
  // are taken from the top after a shift that drops them.
  std::uint64_t bits = at.bits;
  std::size_t place = at.seen % layout::long_period;
  const __m256i bottom_bits = _mm256_set1_epi8(0x7F);
  bool checks = true;
  while (checks && end - src >= static_cast<std::ptrdiff_t>(step)) {
    std::uint8_t* const from = dst;
    const std::size_t steps =
        common::least<std::size_t>(batch, static_cast<std::size_t>(end - src) / step);
    for (std::size_t s = 0; s < steps; ++s) {
      const __m256i woven = load(src);
      const __m256i data_masks = load(tables.data_masks.data() + place);
      const __m256i codes = _mm256_andnot_si256(data_masks, woven);
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(codes, load(tables.codes.data() + place))) != -1) {
        checks = false;
        break;
      }
      // Each byte's data bits at its bottom: bit 7 right above the others.
      const __m256i below = _mm256_and_si256(woven, _mm256_and_si256(data_masks, bottom_bits));
      const __m256i top = _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_setzero_si256(), woven),
                                           load(tables.tops.data() + place));
      const __m256i pairs =
          _mm256_maddubs_epi16(load(tables.pairs.data() + place), _mm256_or_si256(below, top));
      const __m256i quads = _mm256_madd_epi16(pairs, load(tables.quads.data() + place / 2));
      const std::size_t g = place / group;
      const __m256i lanes = _mm256_add_epi64(
          _mm256_mul_epu32(quads, load(tables.halves.data() + g)), _mm256_srli_epi64(quads, 32));
      alignas(32) std::uint64_t data[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(data), lanes);
#pragma GCC unroll 4
      for (std::size_t i = 0; i < 4; ++i) {
        // At most 7 bits held and 56 new ones, which make at least 4 bytes.
        bits = bits << tables.widths[g + i] | data[i];
        const std::uint64_t out = __builtin_bswap64(bits << tables.tops_of_word[g + i]);
        std::memcpy(dst, &out, sizeof out);
        dst += tables.wholes[g + i];
      }
      src += step;
      place += step;
      if (place >= layout::long_period) {
        place -= layout::long_period;
      }
    }
    untweak(from, static_cast<std::size_t>(dst - from),
            at.made + static_cast<std::uint64_t>(from - at.dst) + 1);
  }
  move_cursor(at, src, dst, bits);
  return at;
}

}  // namespace digitweave::avx2
