#pragma once

// digitweave's decoder, on the first of its kernels (kernels/kernels.hpp)
// that is worth preferring on this processor.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/kernel_table.hpp"
#include "common/stream_coder.hpp"
#include "digitweave/kernels/kernels.hpp"

namespace digitweave {

// Takes woven bytes apart again as they come: checks each byte's code bits
// against its digit's, gathers the data bits and undoes the tweak; at the
// end checks that some input gives this many bytes and that the bits after
// the last data bit are 0. At the first byte that does not decode it writes
// nothing more and failure() names it.
class decoder final : public common::stream_coder {
 public:
  using kernel = common::kernel<decode_kernel>;
  // The kernels in order of preference, the scalar one last.
  static std::span<const kernel> kernels() { return decode_kernels; }

  explicit decoder(const kernel& chosen = common::choose_kernel(kernels())) : kernel_(chosen.run) {}

  // A kernel may write a vector past the bytes it makes.
  std::size_t code_bound(std::size_t n) const override { return n + 64; }
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override;
  // Every byte is written as soon as its bits are in: the end only checks.
  std::size_t close_bound() const override { return 0; }
  std::size_t close(std::uint8_t* out) override;

  std::optional<std::string> failure() const override;

 private:
  void fail_at(std::uint64_t offset);

  decode_kernel* kernel_;
  std::uint64_t bits_ = 0;  // data bits not yet a byte, at the bottom, fewer than 8
  std::uint32_t count_ = 0;
  std::uint64_t seen_ = 0;
  std::uint64_t made_ = 0;
  std::optional<std::uint64_t> fault_;  // the offset of the first byte that does not decode
};

}  // namespace digitweave
