#pragma once

// Reads phicode's blocks back into bytes, checking every one: the encoded
// length is a whole number of blocks, at least one; each half's digits sum to
// a byte value; and each half is exactly the representation that value's
// next occurrence must have, following each value's cycle as the coder does.
// The key comes off first. At the first block that does not decode, it stops
// for good.
//
// What the format cannot tell: an odd last byte is completed with a zero,
// which looks the same as a real final 0x00. Whether a final zero is kept is
// decided by padding.hpp's rule, from what the decoded bytes say of their
// own length; the last pair waits for it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/kernel_table.hpp"
#include "common/key_string.hpp"
#include "common/stream_coder.hpp"
#include "phicode/kernels/kernels.hpp"
#include "phicode/padding.hpp"

namespace phicode {

class unblock_coder final : public common::stream_coder {
 public:
  using kernel = common::kernel<unblock_kernel_fn>;

  // In order of preference, the scalar kernel last.
  static std::span<const kernel> kernels();

  explicit unblock_coder(const common::key_string& key,
                         const kernel& chosen = common::choose_kernel(kernels()));

  std::size_t code_bound(std::size_t n) const override;
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override;
  std::size_t close_bound() const override;
  std::size_t close(std::uint8_t* out) override;
  std::optional<std::string> failure() const override;

  // Once closed without a failure: how many bytes the output has, and the
  // other length it could have had where its last byte was 0x00
  // (final_zero_note() tells the user).
  std::optional<given_back> ending() const { return ending_; }

 private:
  // Decodes whole blocks from `in` to `out`; false (and the failure set) at
  // one that does not decode.
  bool decode(const std::uint8_t* in, std::size_t blocks, std::uint8_t* out);
  void fail_at(std::uint64_t offset);

  unblock_kernel_fn* run_;
  block_state state_;
  std::uint64_t blocks_ = 0;  // decoded so far
  // The bytes of a block that a span ended within.
  std::uint8_t partial_[3] = {};
  std::size_t partial_size_ = 0;
  // The last decoded pair waits for the next block or close(): only then is
  // it known whether it is the last.
  std::uint8_t held_[2] = {};
  bool holding_ = false;
  end_watch watch_;  // what the final-zero rule reads of the decoded bytes
  bool closed_ = false;
  std::optional<given_back> ending_;
  std::optional<std::uint64_t> failed_at_;
};

}  // namespace phicode
