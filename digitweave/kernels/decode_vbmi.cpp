// The AVX-512 VBMI decoder: 64 woven bytes a step. Each step checks every
// byte's code bits by one compare, moves each byte's data bits together at
// its bottom, joins them pairwise by multiplies (bytes to 16-bit lanes, to
// 32, to 64: each quadword's data bits in one lane, as a pext would give
// them), shifts each lane so that its bits stand as in the output bytes,
// gathers the output bytes from the lanes (the byte that two lanes share
// from both), merges in what the step before left of its last byte, and
// undoes the tweak of the bytes it completes.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "common/kernel_array.hpp"
#include "digitweave/digit_stream.hpp"
#include "digitweave/kernels/kernels.hpp"
#include "digitweave/kernels/steps.hpp"
#include "digitweave/kernels/unweave_join.hpp"
#include "digitweave/weave_layout.hpp"

namespace digitweave::avx512 {
namespace {

constexpr std::size_t step = 64;
using join::group;
// Steps start at woven bytes whose number is a multiple of 8.
constexpr std::size_t steps = layout::long_period / group;
// A step starting late in the period reads a step past its end.
constexpr std::size_t places = layout::long_period + step;

constexpr join::tables<places> joins = join::make_tables<places>();

struct step_tables {
  // By step (its first woven byte / 8): for each output byte the lane byte
  // it takes first, and whether it also takes the next lane's top byte; the
  // bytes it completes (the next stays open for the next step).
  common::kernel_array<common::kernel_array<std::uint8_t, step>, steps> firsts;
  common::kernel_array<std::uint64_t, steps> seconds;
  common::kernel_array<std::uint8_t, steps> completes;
};

constexpr step_tables tables = [] {
  step_tables t{};
  for (std::size_t s = 0; s < steps; ++s) {
    const std::size_t first = group * s;
    const std::uint64_t base = 8 * (layout::first_bit(first) / 8);
    common::kernel_array<std::uint64_t, group + 1> starts{};  // each lane's first bit, from base
    for (std::size_t i = 0; i <= group; ++i) {
      starts[i] = layout::first_bit(first + group * i) - base;
    }
    t.completes[s] = static_cast<std::uint8_t>(starts[group] / 8);
    for (std::size_t o = 0; o < step; ++o) {
      std::size_t lane = 0;
      while (lane + 1 < group && starts[lane + 1] <= 8 * o) {
        ++lane;
      }
      const std::uint64_t byte = o - starts[lane] / 8;
      t.firsts[s][o] = static_cast<std::uint8_t>(byte < 8 ? 8 * lane + 7 - byte : 0);
      if (lane + 1 < group && starts[lane + 1] > 8 * o && starts[lane + 1] < 8 * o + 8) {
        t.seconds[s] |= std::uint64_t{1} << o;
      }
    }
  }
  return t;
}();

template <class T>
__m512i load(const T* p) {
  return _mm512_loadu_si512(p);
}

}  // namespace

unweave_cursor decode(unweave_cursor at, const std::uint8_t* const end) {
  while (at.seen % group != 0) {
    if (at.src == end || !unweave_one(at)) {
      return at;
    }
  }
  const std::uint8_t* src = at.src;
  std::uint8_t* dst = at.dst;
  std::size_t place = at.seen % layout::long_period;
  std::uint64_t made = at.made;
  // The open byte: the data bits held, at its top, in byte 0.
  const std::uint32_t held = at.count;
  __m512i open =
      _mm512_maskz_set1_epi8(1, static_cast<char>(held == 0 ? 0 : at.bits << (8 - held)));
  // By the parity of the first completed byte's file position.
  const auto untweak = [](std::uint64_t position) {
    return static_cast<std::uint8_t>(-tweak_addend(position));
  };
  const __m512i untweaks[2] = {_mm512_set1_epi16(static_cast<short>(untweak(1) << 8 | untweak(2))),
                               _mm512_set1_epi16(static_cast<short>(untweak(2) << 8 | untweak(1)))};
  const __m512i bottom_bits = _mm512_set1_epi8(0x7F);
  const __m512i lane_tops = _mm512_set1_epi8(7);
  const __m512i next_lane = _mm512_set1_epi8(8);
  // Every lane: the zero-masking forms, as the plain ones read an undefined
  // vector that GCC warns of.
  constexpr __mmask8 all_lanes = 0xFF;
  constexpr __mmask64 all_bytes = ~__mmask64{0};
  constexpr std::uint64_t prefetch_distance = 16384;
  while (end - src >= static_cast<std::ptrdiff_t>(step)) {
    // A prefetch never faults, so it may reach past the span.
    _mm_prefetch(
        reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(src) + prefetch_distance),
        _MM_HINT_T0);
    const __m512i woven = load(src);
    const __m512i data_masks = load(joins.data_masks.data() + place);
    if (_mm512_cmpneq_epi8_mask(_mm512_maskz_andnot_epi64(all_lanes, data_masks, woven),
                                load(joins.codes.data() + place)) != 0) {
      break;
    }
    const std::size_t s = place / group;
    // Each byte's data bits at its bottom: bit 7 right above the others.
    const __m512i below = _mm512_and_si512(woven, _mm512_and_si512(data_masks, bottom_bits));
    const __m512i fields = _mm512_mask_add_epi8(below, _mm512_movepi8_mask(woven), below,
                                                load(joins.tops.data() + place));
    const __m512i pairs = _mm512_maddubs_epi16(load(joins.pairs.data() + place), fields);
    const __m512i quads = _mm512_madd_epi16(pairs, load(joins.quads.data() + place / 2));
    const __m512i lanes =
        _mm512_add_epi64(_mm512_maskz_mul_epu32(all_lanes, quads, load(joins.halves.data() + s)),
                         _mm512_maskz_srli_epi64(all_lanes, quads, 32));
    const __m512i placed = _mm512_maskz_sllv_epi64(
        all_lanes, lanes,
        _mm512_maskz_cvtepu8_epi64(all_lanes, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(
                                                  joins.tops_of_word.data() + s))));
    const __m512i firsts = load(tables.firsts[s].data());
    const __m512i seconds = _mm512_add_epi8(_mm512_or_si512(firsts, lane_tops), next_lane);
    const __m512i bytes = _mm512_or_si512(
        _mm512_or_si512(_mm512_maskz_permutexvar_epi8(all_bytes, firsts, placed),
                        _mm512_maskz_permutexvar_epi8(tables.seconds[s], seconds, placed)),
        open);
    const std::uint32_t complete = tables.completes[s];
    open = _mm512_maskz_permutexvar_epi8(1, _mm512_set1_epi8(static_cast<char>(complete)), bytes);
    _mm512_storeu_si512(dst, _mm512_mask_add_epi8(bytes, (std::uint64_t{1} << complete) - 1, bytes,
                                                  untweaks[(made + 1) & 1]));
    dst += complete;
    made += complete;
    src += step;
    place += step;
    if (place >= layout::long_period) {
      place -= layout::long_period;
    }
  }
  at.seen += static_cast<std::uint64_t>(src - at.src);
  at.made = made;
  at.src = src;
  at.dst = dst;
  at.count = static_cast<std::uint32_t>(layout::first_bit(at.seen) % 8);
  alignas(64) std::uint8_t last[step];
  _mm512_store_si512(last, open);
  at.bits = at.count == 0 ? 0 : last[0] >> (8 - at.count);
  return at;
}

}  // namespace digitweave::avx512
