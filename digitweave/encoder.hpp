#pragma once

// digitweave's encoder, on the first of its kernels (kernels/kernels.hpp)
// that is worth preferring on this processor.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/kernel_table.hpp"
#include "common/stream_coder.hpp"
#include "digitweave/kernels/kernels.hpp"

namespace digitweave {

// Tweaks the input bytes by their place in the file and writes their bits,
// in order, into output bytes that each carry the code of their digit right
// below bit 7. Feed every span of the input in file order, then close()
// once; the encoder is not reused after close().
class encoder final : public common::stream_coder {
 public:
  using kernel = common::kernel<encode_kernel>;
  // The kernels in order of preference, the scalar one last.
  static std::span<const kernel> kernels() { return encode_kernels; }

  explicit encoder(const kernel& chosen = common::choose_kernel(kernels())) : kernel_(chosen.run) {}

  std::size_t code_bound(std::size_t n) const override { return 2 * n; }
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override;
  std::size_t close_bound() const override { return 2; }
  std::size_t close(std::uint8_t* out) override;

 private:
  encode_kernel* kernel_;
  // The data bits taken but not yet written: 1 to 7 between spans, from bit
  // 7 of carry_bits_ down, the bits below them 0.
  std::uint8_t carry_bits_ = 0;
  std::uint32_t carry_count_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace digitweave
