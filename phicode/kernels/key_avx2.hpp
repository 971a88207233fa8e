#pragma once

// The key pass 32 bytes at a time, for the coding and the decoding kernel
// alike; included only by files compiled with -mavx2.
#include <immintrin.h>

#include "phicode/kernels/kernels.hpp"

namespace phicode::avx2 {

// to[i] = from[i] + the addend of place + i, for i below n, a multiple of 32;
// `to` may be `from`.
inline void add_key(const block_state& state, std::uint64_t place, const std::uint8_t* from,
                    std::uint8_t* to, std::size_t n) {
  constexpr std::size_t width = 32;
  constexpr std::size_t stretch = common::key_addends::max_stretch;
  for (std::size_t done = 0; done < n;) {
    const std::uint8_t* const addend_row = addends_from(state, place + done);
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
}

}  // namespace phicode::avx2
