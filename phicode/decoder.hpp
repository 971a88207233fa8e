#pragma once

// Reads phicode's blocks back into bytes, checking every one: the encoded
// length is a whole number of blocks, at least one; each half's digits sum to
// a byte value; and each half is exactly the representation that value's
// next occurrence must have, following each value's cycle as the coder does.
// The key comes off first. At the first block that does not decode, it stops
// for good.
//
// What the format cannot tell: an odd last byte is completed with a zero,
// which looks the same as a real final 0x00. The decoder drops a final zero
// where the rest of the data holds no zero byte (text) and keeps it
// otherwise (binary data). An empty input is coded as one block of two
// completing zeros, so a file of that one block decodes to nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/kernel_table.hpp"
#include "common/key_string.hpp"
#include "common/stream_coder.hpp"
#include "phicode/kernels/kernels.hpp"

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
  std::string end_note() const override;

 private:
  // What close() made of a last decoded byte of 0x00.
  enum class final_zero { none, dropped, kept, empty_input };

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
  bool zero_written_ = false;  // a zero byte among the bytes already written
  bool closed_ = false;
  final_zero final_zero_ = final_zero::none;
  std::optional<std::uint64_t> failed_at_;
};

}  // namespace phicode
