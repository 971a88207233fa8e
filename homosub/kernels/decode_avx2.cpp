// The decoder's AVX2 kernel, a stretch of codes at a time: the key comes off
// 32 codes per add, each code's character comes from a lookup of 16 bytes per
// high half of the code (vpshufb), and the characters are then coded again,
// without a key, by the encoder's AVX2 kernel: a code decodes exactly where
// coding its character again at its group's turn gives that code back, so one
// compare checks the owners and every group's turns at once. A code nobody
// owns is looked up as a character whose code it cannot be.
#include "homosub/kernels/kernels.hpp"

#ifdef QUV_HAS_AVX2

#include <immintrin.h>

namespace homosub::avx2 {
namespace {

constexpr std::size_t block = 32;
// Codes looked up and coded again in one go: the encoder's stage, which it
// codes in place when every byte of it is kept, as characters all are.
constexpr std::size_t stretch = 4096;
static_assert(stretch % block == 0);

// The character of each code, in 16 rows of 16 by the code's high half; the
// codes nobody owns stand for the character 0x00, whose own code is owned.
constexpr std::uint8_t stand_in = 0x00;
static_assert(substitution_table[stand_in].kind == entry_kind::single);

struct lookup_rows {
  alignas(16) common::kernel_array<common::kernel_array<std::uint8_t, 16>, 16> rows{};
};

constexpr lookup_rows make_lookup_rows() {
  lookup_rows t;
  for (std::size_t code = 0; code < 256; ++code) {
    t.rows[code >> 4][code & 0x0F] = code_owners[code].owned ? code_owners[code].value : stand_in;
  }
  return t;
}

constexpr lookup_rows lookup = make_lookup_rows();

// The rows below the lowest owned code hold only the stand-in, 0, which is
// what the lookup starts from: they need no row.
constexpr int first_owned_row = [] {
  std::size_t code = 0;
  while (!code_owners[code].owned) {
    ++code;
  }
  return static_cast<int>(code >> 4);
}();
static_assert(stand_in == 0);

// No key: the characters are coded again as the codes stand once the key is
// off, so that the two compare as they are.
alignas(
    32) constexpr common::kernel_array<std::uint8_t, common::key_addends::max_stretch> no_addends{};

inline __m256i characters_of(__m256i unmixed) {
  const __m256i low = _mm256_and_si256(unmixed, _mm256_set1_epi8(0x0F));
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(unmixed, 4), _mm256_set1_epi8(0x0F));
  __m256i found = _mm256_setzero_si256();
#pragma GCC unroll 16
  for (int h = first_owned_row; h < 16; ++h) {
    const __m256i row = _mm256_broadcastsi128_si256(_mm_load_si128(
        reinterpret_cast<const __m128i*>(lookup.rows[static_cast<std::size_t>(h)].data())));
    const __m256i in_row = _mm256_cmpeq_epi8(high, _mm256_set1_epi8(static_cast<char>(h)));
    found = _mm256_or_si256(found, _mm256_and_si256(in_row, _mm256_shuffle_epi8(row, low)));
  }
  return found;
}

inline __m256i unmixed_block(const std::uint8_t* codes, addend_cursor& addends) {
  return _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(addends.next(block))));
}

// The first of the `n` codes (a whole number of blocks) whose key comes off
// as other than the code at `again`, or n. The key is taken off again, not
// kept, so that the kernel's stack stays small.
inline std::size_t first_difference(const std::uint8_t* codes, addend_cursor addends,
                                    const std::uint8_t* again, std::size_t n) {
  for (std::size_t i = 0; i < n; i += block) {
    const __m256i x = unmixed_block(codes + i, addends);
    const __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(again + i));
    const auto same = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
    if (same != 0xFFFFFFFFU) {
      return i + static_cast<std::size_t>(__builtin_ctz(~same));
    }
  }
  return n;
}

}  // namespace

// Decodes whole blocks while their codes decode and returns how far: up to
// the first code that does not, or the tail short of a block, which the
// scalar kernel takes.
std::size_t decode(const std::uint8_t* codes, std::size_t n, std::uint8_t* out, const key_row& key,
                   std::uint64_t& place, group_turns& turns) {
  const key_row none{.addends = no_addends.data(), .period = 1};
  alignas(32) common::kernel_array<std::uint8_t, stretch> again;
  addend_cursor addends(key, place, block);
  std::size_t done = 0;
  while (n - done >= block) {
    const std::size_t size = common::least(stretch, (n - done) / block * block);
    const addend_cursor from_here = addends;
    for (std::size_t i = 0; i < size; i += block) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done + i),
                          characters_of(unmixed_block(codes + done + i, addends)));
    }
    group_counters counters{};
    for (std::size_t g = 0; g < turns.size(); ++g) {
      counters[g] = turns[g];
    }
    const group_counters before = counters;
    const coded_span coded = encode(out + done, size, again.data(), counters, none, 0);
    std::size_t good = first_difference(codes + done, from_here, again.data(), coded.written);
    if (good < coded.written) {
      // The turns at the first code that does not decode: the codes before
      // it coded again alone.
      counters = before;
      good = encode(out + done, good / block * block, again.data(), counters, none, 0).taken;
    } else {
      good = coded.written;
    }
    for (std::size_t g = 0; g < turns.size(); ++g) {
      turns[g] = static_cast<std::uint8_t>(counters[g]);
    }
    place += good;
    done += good;
    if (good < size) {
      break;
    }
  }
  return done;
}

}  // namespace homosub::avx2

#endif
