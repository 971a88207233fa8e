// The key pass 32 bytes at a time, for the coder and the decoder. Compiled with
// -mavx2 alone; it calls nothing from a header but trivial accessors, so
// that no AVX2 copy of shared code can stand in for the one that every
// processor runs.
#include <immintrin.h>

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
  alignas(32) std::uint8_t unmixed[3 * run_pairs];
  std::uint8_t recoded[3 * run_pairs + 1];
  for (std::size_t done = 0; done < blocks;) {
    const std::size_t n = blocks - done < run_pairs ? blocks - done : run_pairs;
    const std::uint8_t* const mixed = in + 3 * done;
    const std::size_t vector = add_key_avx2(state.addends, state.place, mixed, unmixed, 3 * n);
    add_key_words(state.addends, state.place + vector, mixed + vector, unmixed + vector,
                  3 * n - vector);
    read_bytes(unmixed, n, out + 2 * done);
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
