/*
 * Turns a stream of three-byte blocks, cut into spans at any point, back into byte pairs. code()
 * joins split blocks and keeps the newest pair back; close() decides how much of that pair belongs
 * to the output. Both go through one block_state, so spans must come in order, and the first
 * failure makes every later call return 0.
 */
#include "phicode/decoder.hpp"

#include <cstring>
#include <string>

#include "phicode/block_layout.hpp"

namespace phicode {
namespace {

using common::instruction_set;

constexpr unblock_coder::kernel kernel_table[] = {
#ifdef QUV_HAS_AVX2
    {"avx2", common::needs(instruction_set::avx2), avx2::decode_blocks},
#endif
    {"scalar", common::needs(), scalar::decode_blocks},
};

}  // namespace

std::span<const unblock_coder::kernel> unblock_coder::kernels() {
  return kernel_table;
}

unblock_coder::unblock_coder(const common::key_string& key, const kernel& chosen)
    : run_(chosen.run), state_(key, direction::decode) {}

// For n = 4 with two bytes left over, two blocks complete: 4 bytes, plus 2 for the held pair,
// gives 6.
std::size_t unblock_coder::code_bound(std::size_t n) const {
  // Bytes left from the span before may complete one more block; the held
  // pair is written ahead of the new ones.
  return 2 * ((n + 2) / 3) + 2;
}

std::size_t unblock_coder::code(std::span<const std::uint8_t> in, std::uint8_t* out) {
  if (failed_at_ || closed_ || in.empty()) {
    return 0;
  }
  const std::uint8_t* next = in.data();
  const std::uint8_t* const end = next + in.size();
  std::uint8_t* put = out;
  if (holding_) {
    std::memcpy(put, held_, 2);
    put += 2;
  }
  if (partial_size_ > 0) {
    while (partial_size_ < 3 && next != end) {
      partial_[partial_size_++] = *next++;
    }
    // Still no whole block. The held pair copied to out is not counted and stays in held_, so the
    // next call writes it again.
    if (partial_size_ < 3) {
      return 0;
    }
    if (!decode(partial_, 1, put)) {
      return 0;
    }
    put += 2;
    partial_size_ = 0;
  }
  const std::size_t blocks = static_cast<std::size_t>(end - next) / 3;
  if (!decode(next, blocks, put)) {
    return 0;
  }
  put += 2 * blocks;
  next += 3 * blocks;
  partial_size_ = static_cast<std::size_t>(end - next);
  std::memcpy(partial_, next, partial_size_);
  // Nothing was held and no block was completed, so there is no pair to keep back.
  if (put == out) {
    return 0;
  }
  // The last pair stays behind until it is known not to be the last.
  std::memcpy(held_, put - 2, 2);
  holding_ = true;
  const auto written = static_cast<std::size_t>(put - 2 - out);
  watch_.see({out, written});
  return written;
}

std::size_t unblock_coder::close_bound() const {
  return 2;
}

std::size_t unblock_coder::close(std::uint8_t* out) {
  if (failed_at_ || closed_) {
    return 0;
  }
  // Bytes left of a block, or no block at all, is a failure; empty input fails at byte 0.
  closed_ = true;
  if (partial_size_ > 0 || blocks_ == 0) {
    fail_at(3 * blocks_);
    return 0;
  }
  watch_.see(held_);
  ending_ = decoded_length(watch_.end());
  std::memcpy(out, held_, 2);
  // With 5 blocks, 8 bytes are already out: a length of 9 returns 1, a length of 10 returns 2.
  const std::uint64_t written = 2 * blocks_ - 2;  // all but the held pair
  return static_cast<std::size_t>(ending_->length - written);
}

std::optional<std::string> unblock_coder::failure() const {
  if (!failed_at_) {
    return std::nullopt;
  }
  return "wrong key, or not phicode output, or damaged, at byte " + std::to_string(*failed_at_);
}

bool unblock_coder::decode(const std::uint8_t* in, std::size_t blocks, std::uint8_t* out) {
  unblock_result done = run_(state_, in, blocks, out);
  // A kernel may stop early without a bad block. The scalar kernel then carries on from the same
  // state: after 8 of 10 blocks it reads from in + 24 and writes to out + 16.
  if (!done.bad && done.blocks < blocks) {
    const unblock_result rest = scalar::decode_blocks(state_, in + 3 * done.blocks,
                                                      blocks - done.blocks, out + 2 * done.blocks);
    done = {done.blocks + rest.blocks, rest.bad};
  }
  blocks_ += done.blocks;
  // blocks_ now counts the good blocks only, so this is the offset where the bad one starts: 12
  // after four.
  if (done.bad) {
    fail_at(3 * blocks_);
    return false;
  }
  return true;
}

void unblock_coder::fail_at(std::uint64_t offset) {
  failed_at_ = offset;
  holding_ = false;
}

}  // namespace phicode
