// The AVX2 weave: 32 output bytes a step, in four groups of 8. Each group
// loads 16 input bytes from an even place at or before its first data bit,
// gathers every output byte's two source bytes into a 16-bit lane, brings
// its first data bit to bit 7 and the bits below the code into place by two
// multiplies (variable shifts), masks them, and the four groups are packed
// to bytes and merged with the codes. The tables repeat every two passes of
// the digit stream (1432 output bytes), about 13.5 KB.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "common/kernel_array.hpp"
#include "digitweave/digit_stream.hpp"
#include "digitweave/kernels/kernels.hpp"
#include "digitweave/kernels/steps.hpp"
#include "digitweave/weave_layout.hpp"

namespace digitweave::avx2 {
namespace {

constexpr std::size_t group = 8;
constexpr std::size_t step = 4 * group;
// Steps start at any group of the period and take three more after it.
constexpr std::size_t groups = layout::long_period / group + 3;

// The input byte of group g's load, from the first of the period: even, so
// that the tweak of every load starts with the same sign.
constexpr std::uint64_t load_byte(std::size_t g) {
  return (layout::first_bit(group * g) / 8) & ~std::uint64_t{1};
}

struct group_tables {
  // By group, 16 bytes each, so that one 32-byte load takes two groups
  // (from any group: the loads are unaligned, and cost no more).
  // The byte shuffle that puts output byte j's two source bytes in lane j,
  // the first above.
  common::kernel_array<common::kernel_array<std::uint8_t, 16>, groups> sources;
  // The multipliers that shift a lane right so that the byte's first data
  // bit lands at bit 7, and its next ones right below its code.
  common::kernel_array<common::kernel_array<std::uint16_t, group>, groups> firsts;
  common::kernel_array<common::kernel_array<std::uint16_t, group>, groups> rests;
  // Where the bits below the code stand.
  common::kernel_array<common::kernel_array<std::uint16_t, group>, groups> below;
  common::kernel_array<std::uint16_t, groups> loads;
  // By output byte: its code bits.
  common::kernel_array<std::uint8_t, layout::long_period + step> codes;
};

constexpr group_tables tables = [] {
  group_tables t{};
  for (std::size_t g = 0; g < groups; ++g) {
    t.loads[g] = static_cast<std::uint16_t>(load_byte(g));
    for (std::size_t j = 0; j < group; ++j) {
      const std::size_t k = group * g + j;
      const layout::place p = layout::at(k);
      const std::uint64_t bit = layout::first_bit(k) - 8 * load_byte(g);
      const auto byte = static_cast<std::uint8_t>(bit / 8);
      const std::uint32_t r = bit % 8;
      const std::uint32_t length = 8u - p.width;
      t.sources[g][2 * j] = static_cast<std::uint8_t>(byte + 1);
      t.sources[g][2 * j + 1] = byte;
      // A lane w holds its first data bit at bit 15 - r: w >> (8 - r) puts
      // it at bit 7, w >> (8 - r + L) the next ones at 6 - L and down.
      t.firsts[g][j] = static_cast<std::uint16_t>(1u << (8 + r));
      t.rests[g][j] = static_cast<std::uint16_t>(1u << (8 + r - length));
      t.below[g][j] = static_cast<std::uint16_t>((1u << (7 - length)) - 1);
    }
  }
  for (std::size_t k = 0; k < t.codes.size(); ++k) {
    t.codes[k] = layout::at(k).code;
  }
  return t;
}();

// Two groups' 16-bit lanes, output bytes in their low halves.
__m256i weave_pair(const std::uint8_t* first, const std::uint8_t* second, std::size_t g,
                   __m256i tweak) {
  const __m256i loaded = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(second)), 1);
  const __m256i lanes = _mm256_shuffle_epi8(
      _mm256_add_epi8(loaded, tweak),
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables.sources[g].data())));
  const __m256i top = _mm256_mulhi_epu16(
      lanes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables.firsts[g].data())));
  const __m256i rest = _mm256_mulhi_epu16(
      lanes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables.rests[g].data())));
  return _mm256_or_si256(
      _mm256_and_si256(top, _mm256_set1_epi16(0x80)),
      _mm256_and_si256(
          rest, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables.below[g].data()))));
}

}  // namespace

// Single bytes up to the first output byte whose number is a multiple of 8
// and whose group loads from within the span, the steps from there for as
// long as the span holds the last group's load, and then the cursor as the
// byte-at-a-time loop would leave it.
weave_cursor encode(weave_cursor at, const std::uint8_t* const end) {
  const std::uint8_t* const from = at.src;
  const std::uint64_t taken = at.taken;
  while ((at.written & 7) != 0 ||
         ((layout::first_bit(at.written) / 8) & ~std::uint64_t{1}) < taken) {
    if (!weave_one(at, end)) {
      return at;
    }
  }
  const auto size = static_cast<std::int64_t>(end - from);
  std::uint64_t written = at.written;
  std::size_t place = written % layout::long_period;
  // The period's first input byte, from the span's first; before it at first.
  std::int64_t period =
      static_cast<std::int64_t>((written / layout::long_period) * 2 * layout::pass_bytes) -
      static_cast<std::int64_t>(taken);
  // A period takes an even number of input bytes, so one tweak serves all.
  const std::uint64_t first_place = static_cast<std::uint64_t>(period) + taken + 1;
  const __m256i tweak = _mm256_set1_epi16(
      static_cast<short>(tweak_addend(first_place + 1) << 8 | tweak_addend(first_place)));
  std::uint8_t* dst = at.dst;
  for (;;) {
    const std::size_t g = place / group;
    if (period + tables.loads[g + 3] + 16 > size) {
      break;
    }
    // Offsets first: the period's first byte may stand before the span.
    const auto load = [&](std::size_t of) { return from + (period + tables.loads[of]); };
    const __m256i low = weave_pair(load(g), load(g + 1), g, tweak);
    const __m256i high = weave_pair(load(g + 2), load(g + 3), g + 2, tweak);
    // The pack takes the lanes in the order g, g + 2, g + 1, g + 3.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
    const __m256i woven = _mm256_or_si256(
        bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables.codes.data() + place)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), woven);
    dst += step;
    written += step;
    place += step;
    if (place >= layout::long_period) {
      place -= layout::long_period;
      period += static_cast<std::int64_t>(2 * layout::pass_bytes);
    }
  }
  at.dst = dst;
  at.written = written;
  stand_at_bit(at, from, taken, layout::first_bit(written) - 8 * taken);
  return at;
}

}  // namespace digitweave::avx2
