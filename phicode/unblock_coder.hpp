#pragma once

// Interim decoder: a plain loop with the checks of phicode::decode_blocks,
// block by block, and the final-zero rule, until the checking decoder lands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/key_string.hpp"
#include "common/stream_coder.hpp"
#include "phicode/block_coder.hpp"
#include "phicode/block_key_mix.hpp"
#include "phicode/representation_table.hpp"

namespace phicode {

class unblock_coder final : public common::stream_coder {
 public:
  explicit unblock_coder(const common::key_string& key)
      : inverse_(negated(key)), rows_(std::make_unique<representation_table>()) {}

  std::size_t code_bound(std::size_t n) const override { return n; }

  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override {
    std::size_t written = 0;
    for (std::size_t i = 0; i < in.size() && !failed_; ++i) {
      partial_[partial_count_++] = in[i];
      if (partial_count_ == 3) {
        partial_count_ = 0;
        written += take_block(out + written);
      }
    }
    return written;
  }

  std::size_t close_bound() const override { return 2; }

  std::size_t close(std::uint8_t* out) override {
    if (failed_) {
      return 0;
    }
    if (partial_count_ != 0 || blocks_ == 0) {
      fail_at(3 * blocks_);
      return 0;
    }
    // The one block of an empty input: two completing zeros.
    if (blocks_ == 1 && held_[0] == 0 && held_[1] == 0) {
      return 0;
    }
    out[0] = held_[0];
    zero_seen_ = zero_seen_ || held_[0] == 0;
    // A final zero is the completing one where the rest holds no zero byte.
    if (held_[1] == 0 && !zero_seen_) {
      return 1;
    }
    out[1] = held_[1];
    return 2;
  }

  std::optional<std::string> failure() const override {
    if (!failed_) {
      return std::nullopt;
    }
    return "wrong key, or not phicode output, or damaged, at byte " + std::to_string(failed_at_);
  }

 private:
  // Subtracting a code is adding 256 minus it.
  static common::key_string negated(const common::key_string& key) {
    std::array<std::uint8_t, common::key_string::max_length> codes{};
    for (std::size_t i = 0; i < key.length(); ++i) {
      codes[i] = static_cast<std::uint8_t>(256 - key[i]);
    }
    return common::key_string(std::span<const std::uint8_t>(codes.data(), key.length()));
  }

  // Decodes the block in partial_; writes the pair held from the block before.
  std::size_t take_block(std::uint8_t* out) {
    block b = partial_;
    mix_block_key(b, 2 * static_cast<std::int64_t>(blocks_ + 1), inverse_);
    const std::uint32_t bits =
        std::uint32_t{b[0]} << 16 | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]};
    std::array<std::uint8_t, 2> pair{};
    if (!decode_half(bits, block_half::first, pair[0]) ||
        !decode_half(bits, block_half::second, pair[1])) {
      fail_at(3 * blocks_);
      return 0;
    }
    std::size_t written = 0;
    if (blocks_ > 0) {
      out[0] = held_[0];
      out[1] = held_[1];
      zero_seen_ = zero_seen_ || held_[0] == 0 || held_[1] == 0;
      written = 2;
    }
    held_ = pair;
    ++blocks_;
    return written;
  }

  // One half back to its byte, advancing the value's row as the coder did;
  // false when the half is not what the coder would have written.
  bool decode_half(std::uint32_t bits, block_half half, std::uint8_t& byte) {
    representation_row row{};
    std::int32_t value = 0;
    for (std::int32_t k = 0; k < digit_count; ++k) {
      const std::int32_t bit = half == block_half::first ? 23 - k : k;
      row[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(bits >> bit & 1);
      value += row[static_cast<std::size_t>(k)] * fib_weights[static_cast<std::size_t>(k)];
    }
    if (value >= value_count) {
      return false;
    }
    next_representation(value, fib_weights, *rows_);
    if ((*rows_)[static_cast<std::size_t>(value)] != row) {
      return false;
    }
    flip_top_bit(value);
    byte = static_cast<std::uint8_t>(value);
    return true;
  }

  void fail_at(std::uint64_t offset) {
    failed_ = true;
    failed_at_ = offset;
  }

  common::key_string inverse_;
  std::unique_ptr<representation_table> rows_;
  block partial_{};
  std::size_t partial_count_ = 0;
  std::uint64_t blocks_ = 0;
  std::array<std::uint8_t, 2> held_{};
  bool zero_seen_ = false;
  bool failed_ = false;
  std::uint64_t failed_at_ = 0;
};

}  // namespace phicode
