// The key pass 32 bytes at a time, for the coder and the decoder, and the
// decoder's table lookups by gathers, eight blocks at a time. Compiled with
// -mavx2 alone; it calls nothing from a header but trivial accessors, so
// that no AVX2 copy of shared code can stand in for the one that every
// processor runs.
#include <immintrin.h>

#include "phicode/block_layout.hpp"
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

// Takes the key off 8 blocks at `in` and looks up what each half reads as,
// into 16 readings in order; reads 28 bytes of `in` and of `addends`.
void look_up_8(const std::uint8_t* in, const std::uint8_t* addends, const int* first,
               const int* second, std::uint32_t* readings) {
  // Blocks 0 to 3 in the low lane, 4 to 7 in the high one.
  const auto halves = [](const std::uint8_t* at) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 12)), 1);
  };
  const __m256i bytes = _mm256_add_epi8(halves(in), halves(addends));
  // Each block as a 24-bit number, byte 0 highest, in a 32-bit lane.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1,
                                         0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m256i bits = _mm256_shuffle_epi8(bytes, order);
  const __m256i first_read = _mm256_i32gather_epi32(first, _mm256_srli_epi32(bits, 12), 4);
  const __m256i second_read =
      _mm256_i32gather_epi32(second, _mm256_and_si256(bits, _mm256_set1_epi32(0xFFF)), 4);
  // Lanes hold blocks 0, 1, 4, 5 and 2, 3, 6, 7: back into block order.
  const __m256i low = _mm256_unpacklo_epi32(first_read, second_read);
  const __m256i high = _mm256_unpackhi_epi32(first_read, second_read);
  _mm256_store_si256(reinterpret_cast<__m256i*>(readings),
                     _mm256_permute2x128_si256(low, high, 0x20));
  _mm256_store_si256(reinterpret_cast<__m256i*>(readings + 8),
                     _mm256_permute2x128_si256(low, high, 0x31));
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
  const cycle_tables& tables = cycle_tables::get();
  const auto* const first = reinterpret_cast<const int*>(tables.readings(block_half::first));
  const auto* const second = reinterpret_cast<const int*>(tables.readings(block_half::second));
  alignas(32) std::uint32_t readings[2 * look_up_blocks];
  for (std::size_t done = 0; done < blocks;) {
    const std::size_t n = blocks - done < look_up_blocks ? blocks - done : look_up_blocks;
    std::size_t k = 0;
    // Each step reads 4 bytes past its 8 blocks, which must still be input.
    for (; k + 8 <= n && 3 * (done + k) + 28 <= 3 * blocks; k += 8) {
      look_up_8(in + 3 * (done + k), state.addends.at(state.place + 3 * k), first, second,
                readings + 2 * k);
    }
    if (k < n) {
      std::uint8_t unmixed[3 * 16];
      add_key_words(state.addends, state.place + 3 * k, in + 3 * (done + k), unmixed, 3 * (n - k));
      look_up(unmixed, n - k, readings + 2 * k);
    }
    const std::size_t halves = check(state.position.data(), readings, 2 * n, out + 2 * done);
    if (halves < 2 * n) {
      return done + halves / 2;
    }
    state.place += 3 * n;
    done += n;
  }
  return blocks;
}

}  // namespace phicode
