#include "phicode/block_coder.hpp"

#include <cstdlib>

namespace phicode {
namespace {

constexpr std::int32_t top_bit = 128;

std::uint32_t bits_of(const block& b) {
  return std::uint32_t{b[0]} << 16 | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]};
}

// The block of one pair, from the precomputed cycles: each value's position
// moves on as it is used, so a pair of equal values takes two successive
// representations. Works on copies of the coder's state, which the compiler
// can keep in registers although the output bytes might alias anything.
struct pair_writer {
  const block_patterns::entry* entries;
  std::uint32_t* position;
  const std::uint8_t* addends;
  std::uint32_t addend_count;
  std::uint32_t addend_index;
  std::uint8_t* out;

  void put(std::uint8_t first, std::uint8_t second) {
    const std::uint32_t first_value = first ^ std::uint32_t{top_bit};
    const block_patterns::entry& first_entry = entries[position[first_value]];
    position[first_value] = first_entry.next;
    const std::uint32_t second_value = second ^ std::uint32_t{top_bit};
    const block_patterns::entry& second_entry = entries[position[second_value]];
    position[second_value] = second_entry.next;
    const std::uint32_t bits = first_entry.first_half | second_entry.second_half;
    const std::uint8_t* addend = addends + addend_index;
    out[0] = static_cast<std::uint8_t>((bits >> 16) + addend[0]);
    out[1] = static_cast<std::uint8_t>((bits >> 8) + addend[1]);
    out[2] = static_cast<std::uint8_t>(bits + addend[2]);
    out += 3;
    addend_index += 3;
    if (addend_index == addend_count) {
      addend_index = 0;
    }
  }
};

}  // namespace

void flip_top_bit(std::int32_t& value) {
  if (value < top_bit) {
    value += top_bit;
  } else {
    value -= top_bit;
  }
}

void pack_block(block& b, const representation_row& row, block_half half) {
  // As one 24-bit number (byte 0 highest), digit k of the first value is bit
  // 23 - k and digit k of the second value is bit k.
  std::uint32_t bits = 0;
  for (std::int32_t k = 0; k < digit_count; ++k) {
    if (row[k] == 1) {
      bits |= std::uint32_t{1} << (half == block_half::first ? 23 - k : k);
    }
  }
  b[0] = static_cast<std::uint8_t>(b[0] | bits >> 16);
  b[1] = static_cast<std::uint8_t>(b[1] | bits >> 8);
  b[2] = static_cast<std::uint8_t>(b[2] | bits);
}

block_patterns::block_patterns() {
  representation_table scratch{};
  std::uint32_t count = 0;
  for (std::int32_t value = 0; value < value_count; ++value) {
    start_[value] = count;
    next_representation(value, fib_weights, scratch);
    const representation_row first = scratch[value];
    std::int32_t period = 0;
    do {
      if (period == max_period) {
        std::abort();  // the rules no longer close this cycle
      }
      block first_block{};
      pack_block(first_block, scratch[value], block_half::first);
      block second_block{};
      pack_block(second_block, scratch[value], block_half::second);
      entries_[count + period] = {bits_of(first_block), bits_of(second_block), 0};
      ++period;
      next_representation(value, fib_weights, scratch);
    } while (scratch[value] != first);
    for (std::int32_t k = 0; k < period; ++k) {
      entries_[count + k].next = count + static_cast<std::uint32_t>((k + 1) % period);
    }
    period_[value] = period;
    count += static_cast<std::uint32_t>(period);
  }
}

const block_patterns& block_patterns::get() {
  static const block_patterns patterns;
  return patterns;
}

std::uint32_t block_patterns::bits(std::int32_t value, std::int64_t occurrence,
                                   block_half half) const {
  const entry& e =
      entries_[start_[value] + static_cast<std::uint32_t>(occurrence % period_[value])];
  return half == block_half::first ? e.first_half : e.second_half;
}

block_coder::block_coder(const common::key_string& key)
    : entries_(block_patterns::get().entries()) {
  const block_patterns& patterns = block_patterns::get();
  for (std::int32_t value = 0; value < value_count; ++value) {
    position_[value] = patterns.start(value);
  }
  // The key pattern repeats every 3 * length output bytes; a null key is one
  // period of three zero addends.
  if (key.length > 0) {
    addend_count_ = 3 * static_cast<std::uint32_t>(key.length);
    for (std::uint32_t m = 0; m < addend_count_; ++m) {
      const std::uint8_t code = key.codes[m % static_cast<std::uint32_t>(key.length)];
      addends_[m] = static_cast<std::uint8_t>(m % 3 == 1 ? 256 - code : code);
    }
  }
}

std::size_t block_coder::code_bound(std::size_t n) const {
  // A byte held from the span before may complete one more pair.
  return 3 * ((n + 1) / 2) + 3;
}

std::size_t block_coder::code(std::span<const std::uint8_t> in, std::uint8_t* out) {
  if (in.empty()) {
    return 0;
  }
  bytes_read_ += static_cast<std::int64_t>(in.size());
  pair_writer writer{entries_,      position_.data(), addends_.data(),
                     addend_count_, addend_index_,    out};
  const std::uint8_t* next = in.data();
  const std::uint8_t* const end = next + in.size();
  if (holding_) {
    writer.put(held_, *next++);
    holding_ = false;
  }
  for (; end - next >= 2; next += 2) {
    writer.put(next[0], next[1]);
  }
  if (next != end) {
    held_ = *next;
    holding_ = true;
  }
  addend_index_ = writer.addend_index;
  return static_cast<std::size_t>(writer.out - out);
}

std::size_t block_coder::close_bound() const {
  return 3;
}

std::size_t block_coder::close(std::uint8_t* out) {
  // An odd last byte, or an input that gave none, is completed with zeros.
  if (!holding_ && bytes_read_ > 0) {
    return 0;
  }
  pair_writer writer{entries_,      position_.data(), addends_.data(),
                     addend_count_, addend_index_,    out};
  writer.put(holding_ ? held_ : 0, 0);
  bytes_read_ += holding_ ? 1 : 2;
  holding_ = false;
  addend_index_ = writer.addend_index;
  return static_cast<std::size_t>(writer.out - out);
}

}  // namespace phicode
