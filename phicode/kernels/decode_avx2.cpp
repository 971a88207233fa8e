// The decoding kernel with the key pass 32 bytes at a time and the halves
// read as bytes 8 blocks at a time. Compiled with -mavx2 alone; it calls
// nothing from a header but what is compiled with it (key_avx2.hpp) and the
// shared walk, so that no AVX2 copy of shared code can stand in for the one
// that every processor runs.
#include <cstring>

#include "phicode/kernels/key_avx2.hpp"

namespace phicode::avx2 {
namespace {

// Blocks in whole vectors: 32 blocks give 96 bytes.
constexpr std::size_t block_grain = 32;

// What the 4 bits of a block's 24-bit number (bits_of) from bit `shift` up
// add to their half's value, for each of the 16 ways they may be set: digit
// k of the first half is bit 23 - k, of the second half bit k. Sums past 255
// wrap; such a half is no representation, and its byte codes to other bits.
struct nibble_sums {
  constexpr explicit nibble_sums(std::int32_t shift) {
    for (std::uint32_t n = 0; n < 16; ++n) {
      std::int32_t sum = 0;
      for (std::int32_t j = 0; j < 4; ++j) {
        const std::int32_t bit = shift + j;
        const std::int32_t digit = bit >= 12 ? 23 - bit : bit;
        sum += static_cast<std::int32_t>(n >> j & 1) * fib_weights[static_cast<std::size_t>(digit)];
      }
      sums[n] = static_cast<std::uint8_t>(sum);
    }
  }

  std::uint8_t sums[16] = {};
};

constexpr nibble_sums sums_at[6] = {nibble_sums(20), nibble_sums(16), nibble_sums(12),
                                    nibble_sums(0),  nibble_sums(4),  nibble_sums(8)};

// The value that the nibble at `shift` of each 32-bit lane adds, in the
// lane's low byte (the others look up nibble 0, which adds nothing).
__m256i nibble_sum(__m256i bits, std::int32_t shift, const nibble_sums& table) {
  const __m256i sums =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.sums)));
  const __m256i nibble = _mm256_and_si256(_mm256_srli_epi32(bits, shift), _mm256_set1_epi32(0xF));
  return _mm256_shuffle_epi8(sums, nibble);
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

unblock_result decode_blocks(block_state& state, const std::uint8_t* in, std::size_t blocks,
                             std::uint8_t* out) {
  // Room for read_bytes_8 to read past the last block.
  alignas(32) std::uint8_t unmixed[3 * run_blocks + 32];
  const std::size_t whole = blocks / block_grain * block_grain;
  for (std::size_t done = 0; done < whole;) {
    const std::size_t n = whole - done < run_blocks ? whole - done : run_blocks;
    const std::uint8_t* const mixed = in + 3 * done;
    if (addends_from(state, state.place) != nullptr) {
      add_key(state, state.place, mixed, unmixed, 3 * n);
    } else {
      std::memcpy(unmixed, mixed, 3 * n);
    }
    for (std::size_t k = 0; k < n; k += 8) {
      read_bytes_8(unmixed + 3 * k, out + 2 * (done + k));
    }
    const std::size_t same = check_cycles(state, out + 2 * done, n, unmixed);
    if (same < n) {
      return {done + same, true};
    }
    state.place += 3 * n;
    done += n;
  }
  return {whole, false};
}

}  // namespace phicode::avx2
