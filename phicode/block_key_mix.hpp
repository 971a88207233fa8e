#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/cpu_features.hpp"
#include "common/key_string.hpp"

namespace phicode {

// The three bytes of one cycle, in the order they are written.
using block = std::array<std::uint8_t, 3>;

// Mixes the key into the block of the cycle after which `bytes_read` (even,
// at least 2) bytes were taken: the output byte at offset m goes with
// codes[m mod length], added for bytes 0 and 2 of a block and subtracted for
// byte 1, modulo 256. A length of 0 leaves the block unchanged.
void mix_block_key(block& b, std::int64_t bytes_read, const common::key_string& key);

// The same mix as what to add to each output byte in turn (a subtracted code
// as its negative), so that the key goes onto a run of finished blocks in one
// pass, many bytes at a time.
class key_addends {
 public:
  // `avx2` only where common::cpu().avx2; otherwise the key goes on 8 bytes
  // at a time in a word.
  key_addends(const common::key_string& key, bool avx2);

  // Adds the key to the next n output bytes.
  void add(std::uint8_t* out, std::size_t n);

 private:
  // Every key length (1 to 7) divides 420 and every block is 3 bytes, so
  // the addends repeat after 1260 bytes whatever the key. They are held
  // twice over, so that a stretch of up to a period of bytes may start at any
  // phase and read its addends without wrapping.
  static constexpr std::size_t period = 3 * 420;

  std::array<std::uint8_t, 2 * period> addends_{};
  std::size_t phase_ = 0;  // output bytes so far, modulo the period
  bool null_;
#if QUV_X86_PATHS
  bool avx2_ = false;
#endif
};

}  // namespace phicode
