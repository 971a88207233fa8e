#include "phicode/block_coder.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace phicode {
namespace {

constexpr std::int32_t top_bit = 128;

// The block as a word, byte 0 in the low 8 bits, so that on a little-endian
// machine storing the word writes the bytes in their order.
std::uint32_t word_of(const block& b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16;
}

block block_of(std::uint32_t word) {
  return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
          static_cast<std::uint8_t>(word >> 16)};
}

// Adds each byte of `addend` to the same byte of `word`, modulo 256: the low
// seven bits of each byte cannot carry into the next byte, the top bits are
// added without carry.
std::uint32_t add_bytes(std::uint32_t word, std::uint32_t addend) {
  constexpr std::uint32_t low_bits = 0x7F7F7F7F;
  return ((word & low_bits) + (addend & low_bits)) ^ ((word ^ addend) & ~low_bits);
}

// Writes the block's three bytes. On a little-endian machine one 4-byte store
// does it; the fourth byte is overwritten by the next block or lies within
// the room code_bound() asks for.
void store_block(std::uint32_t word, std::uint8_t* out) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &word, sizeof word);
  } else {
    const block b = block_of(word);
    std::memcpy(out, b.data(), b.size());
  }
}

// The unmixed block of one pair, from the precomputed cycles: each value's
// position moves on as it is used, so a pair of equal values takes two
// successive representations.
inline std::uint32_t pair_pattern(const block_patterns::entry** position, std::uint8_t first,
                                  std::uint8_t second) {
  const block_patterns::entry* first_entry = position[first];
  position[first] = first_entry->next;
  const block_patterns::entry* second_entry = position[second];
  position[second] = second_entry->next;
  return first_entry->first_half | second_entry->second_half;
}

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
      entries_[count + period] = {word_of(first_block), word_of(second_block), nullptr};
      ++period;
      next_representation(value, fib_weights, scratch);
    } while (scratch[value] != first);
    for (std::int32_t k = 0; k < period; ++k) {
      entries_[count + k].next = &entries_[count + static_cast<std::uint32_t>((k + 1) % period)];
    }
    period_[value] = period;
    count += static_cast<std::uint32_t>(period);
  }
}

const block_patterns& block_patterns::get() {
  static const block_patterns patterns;
  return patterns;
}

block block_patterns::pattern(std::int32_t value, std::int64_t occurrence, block_half half) const {
  const entry& e =
      entries_[start_[value] + static_cast<std::uint32_t>(occurrence % period_[value])];
  return block_of(half == block_half::first ? e.first_half : e.second_half);
}

block_coder::block_coder(const common::key_string& key, coder_path path) : path_(path) {
  const block_patterns& patterns = block_patterns::get();
  for (std::int32_t value = 0; value < value_count; ++value) {
    std::int32_t byte = value;
    flip_top_bit(byte);
    position_[static_cast<std::size_t>(byte)] = patterns.start(value);
  }
  // Block k starts at output offset 3k, so byte i of it takes key index
  // (3k + i) mod length. A null key adds zeros.
  if (key.length > 0) {
    const auto length = static_cast<std::uint32_t>(key.length);
    for (std::uint32_t k = 0; k < addend_period; ++k) {
      block addend{};
      for (std::uint32_t i = 0; i < 3; ++i) {
        const std::uint8_t code = key.codes[(3 * k + i) % length];
        addend[i] = static_cast<std::uint8_t>(i == 1 ? 256 - code : code);
      }
      addends_[k] = word_of(addend);
    }
    std::copy_n(addends_.begin(), addend_overhang, addends_.begin() + addend_period);
  }
}

std::size_t block_coder::code_bound(std::size_t n) const {
  // A byte held from the span before may complete one more pair; the last
  // block's store needs one byte beyond it.
  return 3 * ((n + 1) / 2) + 3;
}

std::size_t block_coder::code(std::span<const std::uint8_t> in, std::uint8_t* out) {
  if (in.empty()) {
    return 0;
  }
  bytes_read_ += static_cast<std::int64_t>(in.size());
  const std::uint8_t* next = in.data();
  const std::uint8_t* const end = next + in.size();
  std::uint8_t* put = out;
  if (holding_) {
    store_block(add_bytes(pair_pattern(position_.data(), held_, *next++), next_addend()), put);
    put += 3;
    holding_ = false;
  }
  const std::size_t pairs = static_cast<std::size_t>(end - next) / 2;
  // The two passes set up their state per span, which only pays on spans
  // of some length.
  put += path_ != coder_path::plain && pairs >= 128 ? code_pairs_two_pass(next, pairs, put)
                                                    : code_pairs_plain(next, pairs, put);
  next += 2 * pairs;
  if (next != end) {
    held_ = *next;
    holding_ = true;
  }
  return static_cast<std::size_t>(put - out);
}

std::size_t block_coder::code_pairs_plain(const std::uint8_t* next, std::size_t pairs,
                                          std::uint8_t* out) {
  // Runs that end where the addends wrap, so the inner loop needs no test
  // for it; its state is in locals, which the compiler keeps in registers
  // although the output bytes might alias anything.
  const block_patterns::entry** const position = position_.data();
  std::uint8_t* put = out;
  while (pairs > 0) {
    const std::size_t run = std::min<std::size_t>(pairs, addend_period - addend_index_);
    const std::uint32_t* const addend = addends_.data() + addend_index_;
    for (std::size_t k = 0; k < run; ++k) {
      store_block(add_bytes(pair_pattern(position, next[0], next[1]), addend[k]), put);
      put += 3;
      next += 2;
    }
    addend_index_ += static_cast<std::uint32_t>(run);
    if (addend_index_ == addend_period) {
      addend_index_ = 0;
    }
    pairs -= run;
  }
  return static_cast<std::size_t>(put - out);
}

std::size_t block_coder::close_bound() const {
  return 3;
}

std::size_t block_coder::close(std::uint8_t* out) {
  // An odd last byte, or an input that gave none, is completed with zeros.
  if (!holding_ && bytes_read_ > 0) {
    return 0;
  }
  const std::uint8_t first = holding_ ? held_ : 0;
  const block b = block_of(add_bytes(pair_pattern(position_.data(), first, 0), next_addend()));
  std::memcpy(out, b.data(), b.size());
  bytes_read_ += holding_ ? 1 : 2;
  holding_ = false;
  return b.size();
}

}  // namespace phicode
