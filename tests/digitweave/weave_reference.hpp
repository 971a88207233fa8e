#pragma once

// digitweave as its rules read, a byte at a time: the tweak, the digit, the
// packer's cycles and closing bytes, and the way back. Every kernel of the
// coder and of the decoder is held to these. The digit stream is a
// parameter, so that the worked examples' streams (every digit 4, every
// digit 8) can be run too. No test framework: the fuzz targets use it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "digitweave/digit_stream.hpp"

namespace digitweave_reference {

using bytes = std::vector<std::uint8_t>;
using digits = std::span<const std::uint8_t>;

// Lowers a byte at an odd place in the file by 5 and raises one at an even
// place by 5, wrapping; position counts from 1.
inline std::uint8_t tweak_byte(std::uint8_t byte, std::uint64_t position) {
  return static_cast<std::uint8_t>(position % 2 == 0 ? byte + 5 : byte - 5);
}

struct composed {
  std::uint8_t value;
  std::uint32_t length;  // the digit's code length L
};

// (lead AND 0x80) OR mask OR (((lead * 2) mod 256) shifted right by L + 1).
inline composed compose_byte(std::uint8_t lead, std::uint32_t digit) {
  const digitweave::coded_digit code = digitweave::digit_code(digit);
  const auto shifted = static_cast<std::uint8_t>(lead * 2) >> (code.length + 1);
  return {static_cast<std::uint8_t>((lead & 0x80) | code.mask | shifted), code.length};
}

struct woven {
  bytes out;
  std::size_t by_cycles = 0;  // how many of them the cycles wrote; the closing bytes the rest
};

// The packer as a literal run of cycles, one output byte each, and the
// closing bytes; output byte k takes digit k mod the stream's size.
inline woven weave(std::span<const std::uint8_t> input, digits stream = digitweave::digit_stream) {
  woven result;
  std::uint8_t carry_bits = 0;
  std::uint32_t carry_count = 0;
  std::uint64_t digit_index = 0;
  std::uint64_t bytes_read = 0;
  const auto digit = [&] { return stream[digit_index % stream.size()]; };
  const auto read = [&] {
    ++bytes_read;
    return tweak_byte(input[bytes_read - 1], bytes_read);
  };
  const auto write = [&](std::uint8_t byte) {
    result.out.push_back(byte);
    ++digit_index;
  };
  while (bytes_read < input.size()) {
    if (carry_count == 0) {
      const std::uint8_t current = read();
      const auto [b, length] = compose_byte(current, digit());
      write(b);
      carry_bits = static_cast<std::uint8_t>(current << (8 - length));
      carry_count = length;
      continue;
    }
    const auto [b, length] = compose_byte(carry_bits, digit());
    const std::uint32_t f = length + carry_count;
    if (f < 8) {
      const std::uint8_t current = read();
      write(static_cast<std::uint8_t>(b | (current >> f)));
      carry_bits = static_cast<std::uint8_t>(current << (8 - f));
      carry_count = f;
    } else if (f == 8) {
      write(b);
      carry_bits = 0;
      carry_count = 0;
    } else {
      write(b);
      carry_bits = static_cast<std::uint8_t>(carry_bits << (8 - length));
      carry_count -= 8 - length;
    }
  }
  result.by_cycles = result.out.size();
  if (!input.empty()) {
    const auto [b, length] = compose_byte(carry_bits, digit());
    write(b);
    if (length + carry_count > 8) {
      carry_bits = static_cast<std::uint8_t>(carry_bits << (8 - length));
      write(compose_byte(carry_bits, digit()).value);
    }
  }
  return result;
}

// The least number of output bytes whose data bits hold 8n bits.
inline std::uint64_t woven_length(std::uint64_t n, digits stream = digitweave::digit_stream) {
  std::uint64_t length = 0;
  for (std::uint64_t bits = 0; bits < 8 * n; ++length) {
    bits += 8 - digitweave::digit_code(stream[length % stream.size()]).length;
  }
  return length;
}

enum class fault {
  none,
  digit_mismatch,  // the code bits of a byte are not those of its digit
  bad_length,      // no input gives this many bytes
  nonzero_fill,    // a bit after the last data bit is set
};

struct unwoven {
  fault error = fault::none;
  std::uint64_t offset = 0;  // the first byte at fault, when there is one
  bytes out;                 // the input, when there is none
};

// Takes woven bytes apart again: checks every byte's digit code, collects
// the data bits, checks the length and the fill, and undoes the tweak.
inline unwoven unweave(std::span<const std::uint8_t> in, digits stream = digitweave::digit_stream) {
  unwoven result;
  std::vector<bool> data;
  for (std::size_t k = 0; k < in.size(); ++k) {
    const digitweave::coded_digit code = digitweave::digit_code(stream[k % stream.size()]);
    const auto code_bits =
        static_cast<std::uint8_t>(((1u << code.length) - 1) << (7 - code.length));
    if ((in[k] & code_bits) != code.mask) {
      return {fault::digit_mismatch, k, {}};
    }
    data.push_back((in[k] & 0x80) != 0);
    for (std::int32_t bit = 6 - static_cast<std::int32_t>(code.length); bit >= 0; --bit) {
      data.push_back(((in[k] >> bit) & 1) != 0);
    }
  }
  const std::uint64_t n = data.size() / 8;
  if (woven_length(n, stream) != in.size()) {
    return {fault::bad_length, woven_length(n, stream), {}};
  }
  for (std::size_t i = 8 * n; i < data.size(); ++i) {
    if (data[i]) {
      return {fault::nonzero_fill, in.size() - 1, {}};
    }
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint8_t byte = 0;
    for (std::uint64_t bit = 0; bit < 8; ++bit) {
      byte = static_cast<std::uint8_t>(byte << 1 | (data[8 * i + bit] ? 1 : 0));
    }
    // The weave lowered the bytes at odd places (1, 3, ...) and raised the others.
    const std::uint64_t position = i + 1;
    result.out.push_back(static_cast<std::uint8_t>(position % 2 == 0 ? byte - 5 : byte + 5));
  }
  return result;
}

}  // namespace digitweave_reference
