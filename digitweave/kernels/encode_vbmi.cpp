// The AVX-512 VBMI weave: 64 output bytes a step. Each step tweaks the 64
// input bytes from the one that holds its first data bit, gathers every
// output quadword's 8 source bytes in reverse order (so that its bits run
// from bit 63 down in file order), shifts the bits above and below each
// byte's code into place, and merges them with the codes.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "common/kernel_array.hpp"
#include "digitweave/digit_stream.hpp"
#include "digitweave/kernels/kernels.hpp"
#include "digitweave/kernels/steps.hpp"
#include "digitweave/weave_layout.hpp"

namespace digitweave::avx512 {
namespace {

constexpr std::size_t step = 64;
// Steps start at output bytes whose number is a multiple of 8.
constexpr std::size_t steps = layout::long_period / 8;
// A step starting late in the period reads a step past its end.
constexpr std::size_t places = layout::long_period + step;

// The bits of output byte k from the byte that holds the first data bit of
// k's quadword.
constexpr std::uint32_t bit_in_quadword(std::size_t k) {
  return static_cast<std::uint32_t>(layout::first_bit(k) -
                                    8 * (layout::first_bit(k & ~std::size_t{7}) / 8));
}

struct step_tables {
  // By step (its first output byte / 8): the byte permutation that gathers
  // each output quadword's source bytes, and the data bits the step takes.
  alignas(64) common::kernel_array<common::kernel_array<std::uint8_t, step>, steps> sources;
  common::kernel_array<std::uint16_t, steps> bits;
  // By output byte: the bit shift that brings its first data bit to bit 7,
  // and its code bits with its code length L in bits 2 to 0 (they fall on
  // data bits, which the merge takes from elsewhere).
  common::kernel_array<std::uint8_t, places> shifts;
  common::kernel_array<std::uint8_t, places> codes;
};

constexpr step_tables tables = [] {
  step_tables t{};
  for (std::size_t k = 0; k < places; ++k) {
    const layout::place p = layout::at(k);
    t.shifts[k] = static_cast<std::uint8_t>(56 - bit_in_quadword(k));
    t.codes[k] = static_cast<std::uint8_t>(p.code | (8 - p.width));
  }
  for (std::size_t s = 0; s < steps; ++s) {
    const std::size_t first = 8 * s;
    const std::uint64_t base = layout::first_bit(first) / 8;
    t.bits[s] =
        static_cast<std::uint16_t>(layout::first_bit(first + step) - layout::first_bit(first));
    for (std::size_t quad = 0; quad < 8; ++quad) {
      const std::uint64_t source = layout::first_bit(first + 8 * quad) / 8 - base;
      for (std::size_t i = 0; i < 8; ++i) {
        t.sources[s][8 * quad + i] = static_cast<std::uint8_t>(source + 7 - i);
      }
    }
  }
  return t;
}();

// The data bits of a byte by its code length L, 1 to 4 (bit 7 and the
// 7 - L bits below the code), in each 16-byte lane for a byte shuffle.
constexpr common::kernel_array<std::uint8_t, 64> data_masks_by_length = [] {
  common::kernel_array<std::uint8_t, 64> masks{};
  for (std::size_t i = 0; i < masks.size(); ++i) {
    const std::size_t length = i % 16;
    if (length >= 1 && length <= 4) {
      masks[i] = static_cast<std::uint8_t>(0x80 | ((1u << (7 - length)) - 1));
    }
  }
  return masks;
}();

// Steps for as long as 64 input bytes remain from the byte that holds the
// step's first data bit (a step takes at most 57). `bit` is the next data
// bit from data's first, `place` the next output byte's number mod the
// period; data's first byte is at file position `first_place`.
std::uint64_t weave_steps(const std::uint8_t* const data, const std::uint64_t size,
                          const std::uint64_t first_place, std::uint64_t bit, std::size_t place,
                          std::uint8_t*& out) {
  // By the parity of byte 0's file position.
  const __m512i tweaks[2] = {
      _mm512_set1_epi16(static_cast<short>(tweak_addend(1) << 8 | tweak_addend(2))),
      _mm512_set1_epi16(static_cast<short>(tweak_addend(2) << 8 | tweak_addend(1)))};
  const __m512i top_bits = _mm512_set1_epi8(static_cast<char>(0x80));
  const __m512i length_bits = _mm512_set1_epi8(7);
  const __m512i data_masks = _mm512_loadu_si512(data_masks_by_length.data());
  // Every byte: the zero-masking forms, as the plain ones read an undefined
  // vector that GCC warns of.
  constexpr __mmask64 all = ~__mmask64{0};
  constexpr std::uint64_t prefetch_distance = 16384;
  std::uint8_t* dst = out;
  while ((bit >> 3) + step <= size) {
    const std::uint64_t at = bit >> 3;
    // The hardware prefetcher falls behind this loop when the input comes
    // from memory (measured: half the speed on 16 MiB), and so does a
    // prefetch only 4 KiB ahead (measured: 16 KiB ahead is 7 to 9 % faster);
    // a prefetch never faults, so it may reach past the span.
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(data) + at +
                                               prefetch_distance),
                 _MM_HINT_T0);
    const std::size_t s = place >> 3;
    const __m512i bytes =
        _mm512_add_epi8(_mm512_loadu_si512(data + at), tweaks[(first_place + at) & 1]);
    const __m512i gathered =
        _mm512_maskz_permutexvar_epi8(all, _mm512_load_si512(tables.sources[s].data()), bytes);
    // The bits below the code are shifted by L more than the first one.
    const __m512i code = _mm512_loadu_si512(tables.codes.data() + place);
    const __m512i length = _mm512_and_si512(code, length_bits);
    const __m512i above_shifts = _mm512_loadu_si512(tables.shifts.data() + place);
    const __m512i above = _mm512_maskz_multishift_epi64_epi8(all, above_shifts, gathered);
    const __m512i below =
        _mm512_maskz_multishift_epi64_epi8(all, _mm512_add_epi8(above_shifts, length), gathered);
    // Bit 7 from `above`, the rest from `below`; then the code in its place.
    const __m512i data_bits = _mm512_ternarylogic_epi64(above, below, top_bits, 0xE4);
    const __m512i woven =
        _mm512_ternarylogic_epi64(data_bits, _mm512_shuffle_epi8(data_masks, length), code, 0xE2);
    _mm512_storeu_si512(dst, woven);
    dst += step;
    bit += tables.bits[s];
    place += step;
    if (place >= layout::long_period) {
      place -= layout::long_period;
    }
  }
  out = dst;
  return bit;
}

}  // namespace

// Single bytes up to the first output byte whose number is a multiple of 8
// and whose data bits start within the span, the steps from there, and then
// the cursor as the byte-at-a-time loop would leave it.
weave_cursor encode(weave_cursor at, const std::uint8_t* const end) {
  const std::uint8_t* const from = at.src;
  const std::uint64_t taken = at.taken;
  while ((at.written & 7) != 0 || 8 * at.taken - at.count < 8 * taken) {
    if (!weave_one(at, end)) {
      return at;
    }
  }
  std::uint8_t* dst = at.dst;
  const std::uint64_t bit =
      weave_steps(from, static_cast<std::uint64_t>(end - from), taken + 1,
                  8 * at.taken - at.count - 8 * taken, at.written % layout::long_period, dst);
  at.written += static_cast<std::uint64_t>(dst - at.dst);
  at.dst = dst;
  stand_at_bit(at, from, taken, bit);
  return at;
}

}  // namespace digitweave::avx512
