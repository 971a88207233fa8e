/*
 * Turns spans of any length into three-byte blocks, two input bytes to a block. An odd last byte
 * is held over and joined to the first byte of the next span, so how the input is cut doesn't
 * change the output. After the last span, close completes what is left.
 */
#include "phicode/encoder.hpp"

#include <array>
#include <cstring>

#include "phicode/block_layout.hpp"

namespace phicode {
namespace {

using common::instruction_set;

constexpr block_coder::kernel kernel_table[] = {
#ifdef QUV_HAS_AVX2
    {"avx2", common::needs(instruction_set::avx2), avx2::code_pairs},
#endif
    {"scalar", common::needs(), scalar::code_pairs},
};

}  // namespace

std::span<const block_coder::kernel> block_coder::kernels() {
  return kernel_table;
}

block_coder::block_coder(const common::key_string& key, const kernel& chosen)
    : run_(chosen.run), state_(key, direction::encode) {}

std::size_t block_coder::code_bound(std::size_t n) const {
  // A byte held from the span before may complete one more pair; the last
  // block's store needs one byte beyond it.
  return 3 * ((n + 1) / 2) + 1;
}

std::size_t block_coder::code(std::span<const std::uint8_t> in, std::uint8_t* out) {
  if (in.empty()) {
    return 0;
  }
  started_ = true;
  const std::uint8_t* next = in.data();
  const std::uint8_t* const end = next + in.size();
  std::uint8_t* put = out;
  // The early return above guarantees the byte that completes this pair.
  if (holding_) {
    const std::uint8_t pair[2] = {held_, *next++};
    code_pairs(pair, 1, put);
    put += 3;
    holding_ = false;
  }
  const std::size_t pairs = static_cast<std::size_t>(end - next) / 2;
  code_pairs(next, pairs, put);
  put += 3 * pairs;
  next += 2 * pairs;
  if (next != end) {
    held_ = *next;
    holding_ = true;
  }
  return static_cast<std::size_t>(put - out);
}

void block_coder::code_pairs(const std::uint8_t* in, std::size_t pairs, std::uint8_t* out) {
  // The kernel may stop short: of 70 pairs the AVX2 one codes 64, and the scalar one codes the
  // other 6 from in + 128 to out + 192, going on from the same state.
  const std::size_t done = run_(state_, in, pairs, out);
  scalar::code_pairs(state_, in + 2 * done, pairs - done, out + 3 * done);
}

std::size_t block_coder::close_bound() const {
  return 3;
}

std::size_t block_coder::close(std::uint8_t* out) {
  // An odd last byte, or an input that gave none, is completed with zeros.
  if (!holding_ && started_) {
    return 0;
  }
  const std::uint8_t pair[2] = {holding_ ? held_ : std::uint8_t{0}, 0};
  // A kernel may write one byte past its block, but close_bound promises only three, so the block
  // is made here and three bytes are copied.
  std::array<std::uint8_t, 4> room{};
  code_pairs(pair, 1, room.data());
  std::memcpy(out, room.data(), 3);
  started_ = true;
  holding_ = false;
  return 3;
}

}  // namespace phicode
