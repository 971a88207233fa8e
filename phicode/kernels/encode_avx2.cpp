// The key pass 32 bytes at a time, for the coder and the decoder, and the
// decoder's reading of halves as bytes, 8 blocks at a time. Compiled with
// -mavx2 alone; it calls nothing from a header but trivial accessors, so
// that no AVX2 copy of shared code can stand in for the one that every
// processor runs.
#include <immintrin.h>

#include <array>

#include "phicode/kernels.hpp"

namespace phicode {
namespace {

// to[i] = from[i] + the addend of place + i in whole 32-byte pieces; returns
// how many bytes it did, the rest of n being left to the word loop.
std::size_t add_key_avx2(const common::key_addends& addends, std::uint64_t place,
                         const std::uint8_t* from, std::uint8_t* to, std::size_t n) {
  constexpr std::size_t width = 32;
  constexpr std::size_t stretch = common::key_addends::max_stretch;
  std::size_t done = 0;
  while (n - done >= width) {
    const std::uint8_t* const addend_row = addends.at(place + done);
    const std::size_t pieces = (n - done < stretch ? n - done : stretch) / width;
    for (std::size_t p = 0; p < pieces; ++p) {
      const std::size_t at = done + width * p;
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at));
      const __m256i addend =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(addend_row + width * p));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + at), _mm256_add_epi8(bytes, addend));
    }
    done += width * pieces;
  }
  return done;
}

// What the 4 bits of a block's 24-bit number (bits_of) from bit `shift` up
// add to their half's value, for each of the 16 ways they may be set: digit
// k of the first half is bit 23 - k, of the second half bit k. Sums past 255
// wrap; such a half is no representation, and its byte codes to other bits.
constexpr std::array<std::uint8_t, 16> nibble_sums(std::int32_t shift) {
  std::array<std::uint8_t, 16> sums{};
  for (std::uint32_t n = 0; n < 16; ++n) {
    std::int32_t sum = 0;
    for (std::int32_t j = 0; j < 4; ++j) {
      const std::int32_t bit = shift + j;
      const std::int32_t digit = bit >= 12 ? 23 - bit : bit;
      sum += static_cast<std::int32_t>(n >> j & 1) * fib_weights[static_cast<std::size_t>(digit)];
    }
    sums[n] = static_cast<std::uint8_t>(sum);
  }
  return sums;
}

constexpr std::array<std::uint8_t, 16> sums_at[6] = {nibble_sums(20), nibble_sums(16),
                                                     nibble_sums(12), nibble_sums(0),
                                                     nibble_sums(4),  nibble_sums(8)};

// The value that the nibble at `shift` of each 32-bit lane adds, in the
// lane's low byte (the others look up nibble 0, which adds nothing).
__m256i nibble_sum(__m256i bits, std::int32_t shift, const std::array<std::uint8_t, 16>& sums) {
  const __m256i table =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums.data())));
  const __m256i nibble = _mm256_and_si256(_mm256_srli_epi32(bits, shift), _mm256_set1_epi32(0xF));
  return _mm256_shuffle_epi8(table, nibble);
}

// The bytes that 8 unmixed blocks at `in` add up to, 16 of them; reads 28
// bytes. The digits of each half are summed a nibble at a time by table.
void read_bytes_8(const std::uint8_t* in, std::uint8_t* out) {
  // Blocks 0 to 3 in the low lane, 4 to 7 in the high one, each as its
  // 24-bit number, byte 0 highest, in a 32-bit lane.
  const __m256i bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)), 1);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1,
                                         0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m256i bits = _mm256_shuffle_epi8(bytes, order);
  const __m256i first = _mm256_add_epi8(
      _mm256_add_epi8(nibble_sum(bits, 20, sums_at[0]), nibble_sum(bits, 16, sums_at[1])),
      nibble_sum(bits, 12, sums_at[2]));
  const __m256i second = _mm256_add_epi8(
      _mm256_add_epi8(nibble_sum(bits, 0, sums_at[3]), nibble_sum(bits, 4, sums_at[4])),
      nibble_sum(bits, 8, sums_at[5]));
  // Each pair as a 16-bit word, the top bits flipped back; then packed.
  const __m256i pairs = _mm256_xor_si256(_mm256_or_si256(first, _mm256_slli_epi32(second, 8)),
                                         _mm256_set1_epi32(0x8080));
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(pairs, pairs), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
}

}  // namespace

void code_pairs_avx2(block_state& state, const std::uint8_t* in, std::size_t pairs,
                     std::uint8_t* out) {
  for (std::size_t done = 0; done < pairs;) {
    const std::size_t run = pairs - done < run_pairs ? pairs - done : run_pairs;
    std::uint8_t* const blocks = out + 3 * done;
    walk_cycles(state.position.data(), in + 2 * done, run, blocks);
    if (!state.addends.null()) {
      const std::size_t vector = add_key_avx2(state.addends, state.place, blocks, blocks, 3 * run);
      add_key_words(state.addends, state.place + vector, blocks + vector, blocks + vector,
                    3 * run - vector);
    }
    state.place += 3 * run;
    done += run;
  }
}

std::size_t decode_blocks_avx2(unblock_state& state, const std::uint8_t* in, std::size_t blocks,
                               std::uint8_t* out) {
  // Room for read_bytes_8 to read past the last block.
  alignas(32) std::uint8_t unmixed[3 * run_blocks + 32];
  std::uint8_t recoded[3 * run_blocks + 1];
  for (std::size_t done = 0; done < blocks;) {
    const std::size_t n = blocks - done < run_blocks ? blocks - done : run_blocks;
    const std::uint8_t* const mixed = in + 3 * done;
    const std::size_t vector = add_key_avx2(state.addends, state.place, mixed, unmixed, 3 * n);
    add_key_words(state.addends, state.place + vector, mixed + vector, unmixed + vector,
                  3 * n - vector);
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
      read_bytes_8(unmixed + 3 * k, out + 2 * (done + k));
    }
    read_bytes(unmixed + 3 * k, n - k, out + 2 * (done + k));
    walk_cycles(state.position.data(), out + 2 * done, n, recoded);
    const std::size_t same = same_blocks(unmixed, recoded, n);
    if (same < n) {
      return done + same;
    }
    state.place += 3 * n;
    done += n;
  }
  return blocks;
}

}  // namespace phicode
