#include "phicode/block_coder.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "common/cpu_features.hpp"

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

// Walks one pair: each byte's step gives its half's bits and its value's next
// place. A pair of equal values takes two successive representations.
inline void walk_pair(std::uint32_t* position, const block_patterns::step* first_steps,
                      const block_patterns::step* second_steps, const std::uint8_t* in,
                      std::uint8_t* out) {
  const std::uint32_t first_byte = in[0];
  const block_patterns::step first = first_steps[position[first_byte]];
  position[first_byte] = static_cast<std::uint32_t>(first);
  const std::uint32_t second_byte = in[1];
  const block_patterns::step second = second_steps[position[second_byte]];
  position[second_byte] = static_cast<std::uint32_t>(second);
  store_block(static_cast<std::uint32_t>((first | second) >> 32), out);
}

// Walks `pairs` pairs through the cycles and stores each block, unmixed.
// Four pairs a step at fixed offsets, since each pair is short and the
// pointer updates would otherwise cost as much as the pair.
void walk_cycles(std::uint32_t* position, const std::uint8_t* in, std::size_t pairs,
                 std::uint8_t* out) {
  const block_patterns& patterns = block_patterns::get();
  const block_patterns::step* const first_steps = patterns.steps(block_half::first);
  const block_patterns::step* const second_steps = patterns.steps(block_half::second);
  std::size_t k = 0;
  for (; k + 4 <= pairs; k += 4) {
    walk_pair(position, first_steps, second_steps, in, out);
    walk_pair(position, first_steps, second_steps, in + 2, out + 3);
    walk_pair(position, first_steps, second_steps, in + 4, out + 6);
    walk_pair(position, first_steps, second_steps, in + 6, out + 9);
    in += 8;
    out += 12;
  }
  for (; k < pairs; ++k) {
    walk_pair(position, first_steps, second_steps, in, out);
    in += 2;
    out += 3;
  }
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
  auto scratch = std::make_unique<representation_table>();
  std::uint32_t count = 0;
  for (std::int32_t value = 0; value < value_count; ++value) {
    start_[value] = count;
    next_representation(value, fib_weights, *scratch);
    const representation_row first = (*scratch)[value];
    std::int32_t period = 0;
    do {
      if (period == max_period) {
        std::abort();  // the rules no longer close this cycle
      }
      block first_half{};
      block second_half{};
      pack_block(first_half, (*scratch)[value], block_half::first);
      pack_block(second_half, (*scratch)[value], block_half::second);
      const std::size_t at = count + static_cast<std::uint32_t>(period);
      first_steps_[at] = step{word_of(first_half)} << 32;
      second_steps_[at] = step{word_of(second_half)} << 32;
      ++period;
      next_representation(value, fib_weights, *scratch);
    } while ((*scratch)[value] != first);
    for (std::int32_t k = 0; k < period; ++k) {
      const std::size_t at = count + static_cast<std::uint32_t>(k);
      const std::uint32_t next = count + static_cast<std::uint32_t>((k + 1) % period);
      first_steps_[at] |= next;
      second_steps_[at] |= next;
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
  const std::size_t at = start_[value] + static_cast<std::uint32_t>(occurrence % period_[value]);
  return block_of(static_cast<std::uint32_t>(steps(half)[at] >> 32));
}

block_coder::block_coder(const common::key_string& key, coder_path path)
    : path_(path),
      addends_(key, path == coder_path::fastest && QUV_X86_PATHS &&
                        common::worth_preferring(common::needs(common::instruction_set::avx2))),
      key_(key) {
  const block_patterns& patterns = block_patterns::get();
  for (std::int32_t value = 0; value < value_count; ++value) {
    std::int32_t byte = value;
    flip_top_bit(byte);
    position_[static_cast<std::size_t>(byte)] = patterns.start(value);
  }
  if (path_ == coder_path::plain) {
    rows_ = std::make_unique<representation_table>();
  }
}

bool block_coder::path_runs(coder_path path) {
  return path == coder_path::fastest || path == coder_path::scalar || path == coder_path::plain;
}

std::size_t block_coder::code_bound(std::size_t n) const {
  // A byte held from the span before may complete one more pair; the last
  // block's store needs one byte beyond it.
  return 3 * ((n + 1) / 2) + 1;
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
    const std::uint8_t pair[2] = {held_, *next++};
    put += code_pairs(pair, 1, put);
    holding_ = false;
  }
  const std::size_t pairs = static_cast<std::size_t>(end - next) / 2;
  put += code_pairs(next, pairs, put);
  next += 2 * pairs;
  if (next != end) {
    held_ = *next;
    holding_ = true;
  }
  return static_cast<std::size_t>(put - out);
}

std::size_t block_coder::code_pairs(const std::uint8_t* in, std::size_t pairs, std::uint8_t* out) {
  const std::size_t written = path_ == coder_path::plain ? code_pairs_by_rules(in, pairs, out)
                                                         : code_pairs_walking(in, pairs, out);
  pairs_coded_ += static_cast<std::int64_t>(pairs);
  return written;
}

std::size_t block_coder::code_pairs_walking(const std::uint8_t* in, std::size_t pairs,
                                            std::uint8_t* out) {
  std::uint8_t* put = out;
  for (std::size_t done = 0; done < pairs;) {
    const std::size_t run = std::min(pairs - done, run_pairs);
    walk_cycles(position_.data(), in + 2 * done, run, put);
    addends_.add(put, 3 * run);
    put += 3 * run;
    done += run;
  }
  return static_cast<std::size_t>(put - out);
}

std::size_t block_coder::code_pairs_by_rules(const std::uint8_t* in, std::size_t pairs,
                                             std::uint8_t* out) {
  for (std::size_t k = 0; k < pairs; ++k) {
    block b{};
    for (const block_half half : {block_half::first, block_half::second}) {
      std::int32_t value = in[2 * k + (half == block_half::first ? 0 : 1)];
      flip_top_bit(value);
      next_representation(value, fib_weights, *rows_);
      pack_block(b, (*rows_)[static_cast<std::size_t>(value)], half);
    }
    const std::int64_t bytes_read = 2 * (pairs_coded_ + static_cast<std::int64_t>(k) + 1);
    mix_block_key(b, bytes_read, key_);
    std::memcpy(out + 3 * k, b.data(), b.size());
  }
  return 3 * pairs;
}

std::size_t block_coder::close_bound() const {
  return 3;
}

std::size_t block_coder::close(std::uint8_t* out) {
  // An odd last byte, or an input that gave none, is completed with zeros.
  if (!holding_ && bytes_read_ > 0) {
    return 0;
  }
  const std::uint8_t pair[2] = {holding_ ? held_ : std::uint8_t{0}, 0};
  std::array<std::uint8_t, 4> room{};
  code_pairs(pair, 1, room.data());
  std::memcpy(out, room.data(), 3);
  bytes_read_ += holding_ ? 1 : 2;
  holding_ = false;
  return 3;
}

}  // namespace phicode
