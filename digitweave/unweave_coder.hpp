#pragma once

// Interim decoder: a plain loop with the checks of digitweave::unweave, span
// by span, until the checking decoder lands.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/stream_coder.hpp"
#include "digitweave/bit_packer.hpp"
#include "digitweave/digit_stream.hpp"

namespace digitweave {

class unweave_coder final : public common::stream_coder {
 public:
  std::size_t code_bound(std::size_t n) const override { return n; }

  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override {
    std::size_t written = 0;
    for (std::size_t i = 0; i < in.size() && !failed_; ++i) {
      written += take(in[i], out + written);
    }
    return written;
  }

  std::size_t close_bound() const override { return 0; }

  std::size_t close(std::uint8_t*) override {
    if (!failed_ && (woven_length(decoded_) != read_ || bits_ != 0)) {
      fail_at(read_ == 0 ? 0 : read_ - 1);
    }
    return 0;
  }

  std::optional<std::string> failure() const override {
    if (!failed_) {
      return std::nullopt;
    }
    return "not digitweave output, or damaged, at byte " + std::to_string(failed_at_);
  }

 private:
  // One woven byte: its digit code checked, its data bits collected; writes
  // the input byte they complete, if any.
  std::size_t take(std::uint8_t byte, std::uint8_t* out) {
    const coded_digit code = digit_code(digit_stream[digit_]);
    const std::int32_t low = 7 - code.length;
    const auto code_bits = static_cast<std::uint8_t>(((1 << code.length) - 1) << low);
    if ((byte & code_bits) != code.mask) {
      fail_at(read_);
      return 0;
    }
    ++read_;
    digit_ = digit_ + 1 == digit_count ? 0 : digit_ + 1;
    bits_ = (bits_ << (8 - code.length)) | (std::uint32_t{byte} >> 7 << low) |
            (byte & ((1u << low) - 1));
    count_bits_ += 8 - code.length;
    if (count_bits_ < 8) {
      return 0;
    }
    count_bits_ -= 8;
    const auto value = static_cast<std::uint8_t>(bits_ >> count_bits_);
    bits_ &= (1u << count_bits_) - 1;
    ++decoded_;
    // The weave lowered the bytes at odd places (1, 3, ...) and raised the others.
    *out = static_cast<std::uint8_t>(value + ((decoded_ & 1) != 0 ? 5 : -5));
    return 1;
  }

  void fail_at(std::uint64_t offset) {
    failed_ = true;
    failed_at_ = offset;
  }

  std::size_t digit_ = 0;
  std::uint32_t bits_ = 0;
  std::int32_t count_bits_ = 0;
  std::uint64_t read_ = 0;
  std::uint64_t decoded_ = 0;
  bool failed_ = false;
  std::uint64_t failed_at_ = 0;
};

}  // namespace digitweave
