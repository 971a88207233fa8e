#include "phicode/block_key_mix.hpp"

#include <algorithm>
#include <cstring>

#if QUV_X86_PATHS
#include <immintrin.h>
#endif

namespace phicode {

void mix_block_key(block& b, std::int64_t bytes_read, const common::key_string& key) {
  if (key.empty()) {
    return;
  }
  const auto length = static_cast<std::int32_t>(key.length());
  // The block's first output offset is 3 * (cycles before it); reducing the
  // cycle count first keeps the product small for any input length.
  const std::int64_t cycles_before = (bytes_read - 2) / 2;
  std::int32_t j = static_cast<std::int32_t>((cycles_before % length) * 3 % length);
  for (std::size_t i = 0; i < b.size(); ++i) {
    const std::uint8_t code = key[static_cast<std::size_t>(j)];
    b[i] = static_cast<std::uint8_t>(i % 2 == 0 ? b[i] + code : b[i] - code);
    j = j + 1 == length ? 0 : j + 1;
  }
}

namespace {

// Adds addends[i] to out[i] for i below n, modulo 256: eight bytes at a time
// in a word, where the low seven bits of each byte cannot carry into the next
// byte and the top bits are added without carry.
void add_bytes_portable(std::uint8_t* out, const std::uint8_t* addends, std::size_t n) {
  constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7F;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word = 0;
    std::uint64_t addend = 0;
    std::memcpy(&word, out + i, sizeof word);
    std::memcpy(&addend, addends + i, sizeof addend);
    word = ((word & low_bits) + (addend & low_bits)) ^ ((word ^ addend) & ~low_bits);
    std::memcpy(out + i, &word, sizeof word);
  }
  for (; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(out[i] + addends[i]);
  }
}

#if QUV_X86_PATHS
__attribute__((target("avx2"))) void add_bytes_avx2(std::uint8_t* out, const std::uint8_t* addends,
                                                    std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    auto* const at = reinterpret_cast<__m256i*>(out + i);
    const __m256i addend = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(addends + i));
    _mm256_storeu_si256(at, _mm256_add_epi8(_mm256_loadu_si256(at), addend));
  }
  add_bytes_portable(out + i, addends + i, n - i);
}
#endif

}  // namespace

key_addends::key_addends(const common::key_string& key, [[maybe_unused]] bool avx2)
    : null_(key.empty()) {
#if QUV_X86_PATHS
  avx2_ = avx2;
#endif
  if (null_) {
    return;
  }
  const std::size_t length = key.length();
  for (std::size_t m = 0; m < addends_.size(); ++m) {
    const std::uint8_t code = key[m % length];
    addends_[m] = static_cast<std::uint8_t>(m % 3 == 1 ? 256 - code : code);
  }
}

void key_addends::add(std::uint8_t* out, std::size_t n) {
  if (null_) {
    return;
  }
  while (n > 0) {
    const std::size_t stretch = std::min(n, period);
    const std::uint8_t* const addends = addends_.data() + phase_;
#if QUV_X86_PATHS
    if (avx2_) {
      add_bytes_avx2(out, addends, stretch);
    } else {
      add_bytes_portable(out, addends, stretch);
    }
#else
    add_bytes_portable(out, addends, stretch);
#endif
    phase_ = (phase_ + stretch) % period;
    out += stretch;
    n -= stretch;
  }
}

}  // namespace phicode
