/*
 * Decodes by replaying the coder. Each block has its key taken off, and each of its 12-bit halves
 * is summed to a value; the same representation rules are then run on that value and must arrive
 * at the very digits that were read. The table of current rows lives for one call and is carried
 * from half to half, so blocks must be read from the first one in order. The overload that knows
 * the input length runs the plain decode first and then checks the block count and the completing
 * zeros.
 */
#include "phicode/block_decoder.hpp"

#include <memory>

#include "phicode/block_coder.hpp"
#include "phicode/block_key_mix.hpp"
#include "phicode/representation_table.hpp"

namespace phicode {
namespace {

// Subtracting a code is adding 256 minus it, so mixing with the negated
// codes undoes the mix.
common::key_string negated(const common::key_string& key) {
  std::array<std::uint8_t, common::key_string::max_length> codes{};
  for (std::size_t i = 0; i < key.length(); ++i) {
    // A code of 0 gives 256, which the cast wraps back to 0; a code of 1 gives 255.
    codes[i] = static_cast<std::uint8_t>(256 - key[i]);
  }
  return common::key_string(std::span<const std::uint8_t>(codes.data(), key.length()));
}

std::uint32_t bits_of(const block& b) {
  return std::uint32_t{b[0]} << 16 | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]};
}

representation_row row_of(std::uint32_t bits, block_half half) {
  representation_row row{};
  for (std::int32_t k = 0; k < digit_count; ++k) {
    // The halves are mirrored: digit 0 is bit 23 in the first half and bit 0 in the second, so
    // 0x800001 has digit 0 set in both.
    const std::int32_t bit = half == block_half::first ? 23 - k : k;
    row[k] = static_cast<std::int32_t>(bits >> bit & 1);
  }
  return row;
}

std::int32_t sum_of(const representation_row& row) {
  std::int32_t sum = 0;
  for (std::int32_t k = 0; k < digit_count; ++k) {
    sum += row[k] * fib_weights[k];
  }
  return sum;
}

// Reads one half back to its byte, advancing the value's row the way the
// coder did; the error when the half is not what the coder would write.
decode_error decode_half(std::uint32_t bits, block_half half, representation_table& table,
                         std::uint8_t& byte) {
  const representation_row row = row_of(bits, half);
  std::int32_t value = sum_of(row);
  // Twelve digits can add up to more than a byte holds, and the value indexes the table below, so
  // this test has to come first.
  if (value >= value_count) {
    return decode_error::value_too_large;
  }
  // Advance before comparing: a value's first occurrence must match the row that the first step
  // produces, not the empty starting row.
  next_representation(value, fib_weights, table);
  if (table[value] != row) {
    return decode_error::unexpected_pattern;
  }
  flip_top_bit(value);
  byte = static_cast<std::uint8_t>(value);
  return decode_error::none;
}

}  // namespace

decode_result decode_blocks(std::span<const std::uint8_t> encoded, const common::key_string& key) {
  decode_result result;
  if (encoded.empty() || encoded.size() % 3 != 0) {
    result.error = decode_error::bad_length;
    return result;
  }
  const common::key_string inverse = negated(key);
  const auto table = std::make_unique<representation_table>();
  const std::size_t blocks = encoded.size() / 3;
  result.bytes.resize(2 * blocks);
  for (std::size_t n = 0; n < blocks; ++n) {
    block b = {encoded[3 * n], encoded[3 * n + 1], encoded[3 * n + 2]};
    // The count includes this block's own two bytes: block 0 passes 2 and starts at key offset 0,
    // block 3 passes 8 and starts at offset 9 modulo the key length.
    mix_block_key(b, 2 * static_cast<std::int64_t>(n + 1), inverse);
    const std::uint32_t bits = bits_of(b);
    // First half before second, as in the coder: when both bytes are equal, the second takes the
    // representation after the first's.
    decode_error error = decode_half(bits, block_half::first, *table, result.bytes[2 * n]);
    if (error == decode_error::none) {
      error = decode_half(bits, block_half::second, *table, result.bytes[2 * n + 1]);
    }
    if (error != decode_error::none) {
      result.bytes.clear();
      result.error = error;
      result.failed_block = n;
      return result;
    }
  }
  return result;
}

decode_result decode_blocks(std::span<const std::uint8_t> encoded, const common::key_string& key,
                            std::uint64_t input_length) {
  decode_result result = decode_blocks(encoded, key);
  if (result.error != decode_error::none) {
    return result;
  }
  // An empty input still gives one block, of two completing zeros.
  const std::uint64_t expected_blocks = input_length == 0 ? 1 : (input_length + 1) / 2;
  // An input of 5 bytes needs 3 blocks, which decode to 6 bytes and leave index 5 to be checked as
  // a completing zero.
  if (encoded.size() / 3 != expected_blocks) {
    result.bytes.clear();
    result.error = decode_error::length_mismatch;
    result.failed_block = 0;
    return result;
  }
  for (std::uint64_t i = input_length; i < result.bytes.size(); ++i) {
    if (result.bytes[i] != 0) {
      result.bytes.clear();
      result.error = decode_error::nonzero_completion;
      result.failed_block = static_cast<std::size_t>(i / 2);
      return result;
    }
  }
  // The block count matched, so this can only shorten the result, by two bytes for an empty input
  // and by one for an odd length.
  result.bytes.resize(static_cast<std::size_t>(input_length));
  return result;
}

const char* describe(decode_error error) {
  switch (error) {
    case decode_error::none:
      return "no error";
    case decode_error::bad_length:
      return "length is zero or not a multiple of 3";
    case decode_error::value_too_large:
      return "a half block sums to more than 255";
    case decode_error::unexpected_pattern:
      return "a half block is not the representation of that occurrence";
    case decode_error::length_mismatch:
      return "block count does not fit the input length";
    case decode_error::nonzero_completion:
      return "a completing zero decodes to another byte";
  }
  return "unknown error";
}

}  // namespace phicode
