// The coder's span loop as two passes: the first walks the cycles, the one
// sequential part, and writes each byte's half pattern; the second joins the
// halves into blocks, adds the key and stores them, with no dependence from
// one block to the next, so that it runs on vectors where the CPU has them.
#include <algorithm>

#include <cstring>
#include "common/cpu_features.hpp"

#include "phicode/block_coder.hpp"

#if QUV_X86_PATHS
#include <immintrin.h>
#endif

namespace phicode {
namespace {

constexpr std::size_t max_period = static_cast<std::size_t>(block_patterns::max_period);

// Every cycle entry, packed value after value, as a word per half: the half
// pattern in the 16 bits it can occupy (the first lies in bytes 0 and 1 of
// the block, the second in bytes 1 and 2) above the index of the next entry.
// The state is one entry index per input byte, so a step of a cycle is one
// load and a store of the word's low half as it is.
struct half_tables {
  std::array<std::uint16_t, value_count> start{};  // by value
  std::array<std::uint32_t, value_count * max_period> first{};
  std::array<std::uint32_t, value_count * max_period> second{};

  half_tables() {
    const block_patterns& patterns = block_patterns::get();
    std::uint32_t count = 0;
    for (std::int32_t value = 0; value < value_count; ++value) {
      start[static_cast<std::size_t>(value)] = static_cast<std::uint16_t>(count);
      const std::int32_t period = patterns.period(value);
      const block_patterns::entry* e = patterns.start(value);
      for (std::int32_t k = 0; k < period; ++k, e = e->next) {
        const std::uint32_t next = count + static_cast<std::uint32_t>((k + 1) % period);
        first[count + static_cast<std::uint32_t>(k)] = (e->first_half & 0xFFFF) << 16 | next;
        second[count + static_cast<std::uint32_t>(k)] = (e->second_half >> 8) << 16 | next;
      }
      count += static_cast<std::uint32_t>(period);
    }
  }

  static const half_tables& get() {
    static const half_tables tables;
    return tables;
  }
};

// Walks `pairs` pairs through the cycles; `state` holds each input byte's
// entry. Each pair's halves go out side by side, the first in the low 16
// bits.
void mark_halves(const half_tables& t, std::uint16_t* state, const std::uint8_t* in,
                 std::size_t pairs, std::uint32_t* halves) {
  // Unrolled, since each step is short and taken branches are dear.
#pragma GCC unroll 4
  for (std::size_t k = 0; k < pairs; ++k) {
    const std::uint32_t ea = t.first[state[in[2 * k]]];
    state[in[2 * k]] = static_cast<std::uint16_t>(ea);
    const std::uint32_t eb = t.second[state[in[2 * k + 1]]];
    state[in[2 * k + 1]] = static_cast<std::uint16_t>(eb);
    halves[k] = ea >> 16 | (eb & 0xFFFF0000);
  }
}

// A pair of halves, first in the low 16 bits, as the block's word.
constexpr std::uint32_t block_word(std::uint32_t pair) {
  return (pair & 0xFFFF) | ((pair >> 8) & 0xFFFF00);
}

std::uint32_t add_bytes(std::uint32_t word, std::uint32_t addend) {
  constexpr std::uint32_t low_bits = 0x7F7F7F7F;
  return ((word & low_bits) + (addend & low_bits)) ^ ((word ^ addend) & ~low_bits);
}

void store_word(std::uint32_t word, std::uint8_t* out) {
  const std::uint8_t b[3] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                             static_cast<std::uint8_t>(word >> 16)};
  std::memcpy(out, b, sizeof b);
}

// Blocks from `from` to `pairs`, one at a time; returns the addend index.
std::uint32_t join_blocks_portable(const std::uint32_t* halves, std::size_t from, std::size_t pairs,
                                   const std::uint32_t* addends, std::uint32_t index,
                                   std::uint32_t period, std::uint8_t* out) {
  for (std::size_t k = from; k < pairs; ++k) {
    store_word(add_bytes(block_word(halves[k]), addends[index]), out + 3 * k);
    index = index + 1 == period ? 0 : index + 1;
  }
  return index;
}

using join_function = std::uint32_t (*)(const std::uint32_t*, std::size_t, const std::uint32_t*,
                                        std::uint32_t, std::uint32_t, std::uint8_t*);

std::uint32_t join_portable(const std::uint32_t* halves, std::size_t pairs,
                            const std::uint32_t* addends, std::uint32_t index, std::uint32_t period,
                            std::uint8_t* out) {
  return join_blocks_portable(halves, 0, pairs, addends, index, period, out);
}

#if QUV_X86_PATHS
// Eight blocks per step. Each step stores 32 bytes for 24, so it runs only
// while blocks of this call follow to cover the other 8.
__attribute__((target("avx2"))) std::uint32_t join_avx2(const std::uint32_t* halves,
                                                        std::size_t pairs,
                                                        const std::uint32_t* addends,
                                                        std::uint32_t index, std::uint32_t period,
                                                        std::uint8_t* out) {
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  const __m256i high = _mm256_set1_epi32(0xFFFF00);
  const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  std::size_t k = 0;
  for (; k + 11 <= pairs; k += 8) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(halves + k));
    __m256i w =
        _mm256_or_si256(_mm256_and_si256(d, low), _mm256_and_si256(_mm256_srli_epi32(d, 8), high));
    w = _mm256_add_epi8(w, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(addends + index)));
    w = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(w, squeeze), join);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * k), w);
    index += 8;
    if (index >= period) {
      index -= period;
    }
  }
  return join_blocks_portable(halves, k, pairs, addends, index, period, out);
}

join_function fastest_join() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? join_avx2 : join_portable;
}
#else
join_function fastest_join() {
  return join_portable;
}
#endif

}  // namespace

std::size_t block_coder::code_pairs_two_pass(const std::uint8_t* in, std::size_t pairs,
                                             std::uint8_t* out) {
  static const join_function fastest = fastest_join();
  const join_function join = path_ == coder_path::fastest ? fastest : join_portable;
  const half_tables& tables = half_tables::get();
  const block_patterns& patterns = block_patterns::get();
  // The cycle positions as entry indices for the span, held locally so
  // that no store through the output may touch them.
  std::array<std::uint16_t, value_count> state{};
  for (std::size_t byte = 0; byte < value_count; ++byte) {
    const auto value = static_cast<std::int32_t>(byte ^ 0x80);
    state[byte] = static_cast<std::uint16_t>(tables.start[static_cast<std::size_t>(value)] +
                                             (position_[byte] - patterns.start(value)));
  }
  std::uint8_t* put = out;
  for (std::size_t done = 0; done < pairs;) {
    const std::size_t n = std::min(pairs - done, chunk_bytes / 2);
    mark_halves(tables, state.data(), in + 2 * done, n, halves_.data());
    addend_index_ = join(halves_.data(), n, addends_.data(), addend_index_, addend_period, put);
    put += 3 * n;
    done += n;
  }
  for (std::size_t byte = 0; byte < value_count; ++byte) {
    const auto value = static_cast<std::int32_t>(byte ^ 0x80);
    position_[byte] =
        patterns.start(value) + (state[byte] - tables.start[static_cast<std::size_t>(value)]);
  }
  return static_cast<std::size_t>(put - out);
}

}  // namespace phicode
