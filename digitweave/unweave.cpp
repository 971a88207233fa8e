#include "digitweave/unweave.hpp"

#include <cstddef>

#include "digitweave/bit_packer.hpp"

namespace digitweave {
namespace {

// The code bits of a byte whose digit has a code of `length` bits.
constexpr std::uint8_t code_bits(std::int32_t length) {
  return static_cast<std::uint8_t>(((1 << length) - 1) << (7 - length));
}

// The byte's data bits as one number: bit 7 first, then those below the code.
constexpr std::uint32_t data_of(std::uint8_t byte, std::int32_t length) {
  const std::int32_t low = 7 - length;
  return (static_cast<std::uint32_t>(byte >> 7) << low) | (byte & ((1u << low) - 1));
}

}  // namespace

unweave_result unweave(std::span<const std::uint8_t> woven, std::span<const std::int32_t> digits) {
  unweave_result result;
  std::uint64_t data_bits = 0;
  std::size_t digit = 0;
  for (std::size_t k = 0; k < woven.size(); ++k) {
    const coded_digit code = digit_code(digits[digit]);
    if ((woven[k] & code_bits(code.length)) != code.mask) {
      result.error = unweave_error::digit_mismatch;
      result.offset = k;
      return result;
    }
    data_bits += static_cast<std::uint64_t>(8 - code.length);
    digit = digit + 1 == digits.size() ? 0 : digit + 1;
  }

  const std::uint64_t n = data_bits / 8;
  const std::uint64_t length = woven_length(n, digits);
  if (length != woven.size()) {
    result.error = unweave_error::bad_length;
    result.offset = length;
    return result;
  }

  result.bytes.resize(static_cast<std::size_t>(n));
  std::uint32_t bits = 0;  // the collected bits not yet made a byte, at the bottom
  std::int32_t count = 0;
  std::size_t filled = 0;
  digit = 0;
  for (const std::uint8_t byte : woven) {
    const std::int32_t length_of_code = digit_code(digits[digit]).length;
    bits = (bits << (8 - length_of_code)) | data_of(byte, length_of_code);
    count += 8 - length_of_code;
    if (count >= 8 && filled < result.bytes.size()) {
      count -= 8;
      result.bytes[filled++] = static_cast<std::uint8_t>(bits >> count);
      bits &= (1u << count) - 1;
    }
    digit = digit + 1 == digits.size() ? 0 : digit + 1;
  }
  if (bits != 0) {
    result.error = unweave_error::nonzero_fill;
    result.offset = woven.size() - 1;
    result.bytes.clear();
    return result;
  }

  for (std::size_t i = 0; i < result.bytes.size(); ++i) {
    // The weave lowered the bytes at odd places (1, 3, ...) and raised the others.
    const auto position = static_cast<std::uint64_t>(i) + 1;
    result.bytes[i] = static_cast<std::uint8_t>(result.bytes[i] + ((position & 1) != 0 ? 5 : -5));
  }
  return result;
}

}  // namespace digitweave
