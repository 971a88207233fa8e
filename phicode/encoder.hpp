#pragma once

// Codes byte pairs into three-byte blocks: each byte's value takes the next
// representation of its cycle (block_layout.hpp), and the key goes on over
// the output bytes, added at bytes 0 and 2 of a block and subtracted at byte
// 1. The work is done by a kernel from kernels(), chosen once.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/kernel_table.hpp"
#include "common/key_string.hpp"
#include "common/stream_coder.hpp"
#include "phicode/kernels/kernels.hpp"

namespace phicode {

class block_coder final : public common::stream_coder {
 public:
  using kernel = common::kernel<block_kernel_fn>;

  // In order of preference, the scalar kernel last.
  static std::span<const kernel> kernels();

  // Starts every value at the first representation of its cycle.
  explicit block_coder(const common::key_string& key,
                       const kernel& chosen = common::choose_kernel(kernels()));

  std::size_t code_bound(std::size_t n) const override;
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override;
  std::size_t close_bound() const override;
  std::size_t close(std::uint8_t* out) override;

 private:
  // The chosen kernel as far as it goes, the scalar one for the rest.
  void code_pairs(const std::uint8_t* in, std::size_t pairs, std::uint8_t* out);

  block_kernel_fn* run_;
  block_state state_;
  bool started_ = false;  // whether any input came
  bool holding_ = false;  // an odd byte waits for its pair
  std::uint8_t held_ = 0;
};

}  // namespace phicode
