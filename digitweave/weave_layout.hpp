#pragma once

// Where every bit of the woven output stands: the one description of the
// layout that the coder, the decoder and each of their kernels derive their
// tables from. Output byte k takes digit k mod 716; bit 7 and the 7 - L bits
// below the digit's code are data bits, taken in order from the tweaked
// input. What the kernels call at run time is always inlined and what they
// read is in kernel arrays, so that no file compiled with vector flags leaves
// a copy of it for other files (common/kernel_array.hpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/kernel_array.hpp"
#include "digitweave/digit_stream.hpp"

namespace digitweave::layout {

// One output byte's place in the layout.
struct place {
  std::uint8_t width;      // its data bits, 8 - L
  std::uint8_t code;       // its code bits as they stand in the byte
  std::uint8_t data_mask;  // where its data bits stand: bit 7 and the bits below the code
  std::uint8_t digit;
};

constexpr place place_of_digit(std::uint32_t digit) {
  const coded_digit code = digit_code(digit);
  const auto below = static_cast<std::uint8_t>((1u << (7 - code.length)) - 1);
  return {static_cast<std::uint8_t>(8 - code.length), code.mask,
          static_cast<std::uint8_t>(0x80 | below), static_cast<std::uint8_t>(digit)};
}

// By digit: a table in memory, as GCC builds digit_code's own table afresh
// at every call in a loop.
inline constexpr common::kernel_array<place, 10> digit_places = [] {
  common::kernel_array<place, 10> places{};
  for (std::uint32_t digit = 0; digit < 10; ++digit) {
    places[digit] = place_of_digit(digit);
  }
  return places;
}();

// By output byte of a pass.
inline constexpr common::kernel_array<place, digit_count> pass_places = [] {
  common::kernel_array<place, digit_count> places{};
  for (std::size_t k = 0; k < digit_count; ++k) {
    places[k] = digit_places[digit_stream[k]];
  }
  return places;
}();

// Output byte k's place, for any k.
[[gnu::always_inline]] constexpr place at(std::uint64_t k) {
  return pass_places[k % digit_count];
}

// An output byte from data bits `lead` (in order from bit 7 down): bit 7 of
// lead, the code, then lead's bits 6 and down moved right by L; lead's
// lowest L bits fall off.
[[gnu::always_inline]] constexpr std::uint8_t compose(std::uint8_t lead, const place& p) {
  const auto below = static_cast<std::uint8_t>(lead << 1) >> (9 - p.width);
  return static_cast<std::uint8_t>((lead & 0x80) | p.code | below);
}

// The data bits of an output byte, in order, as one number of `width` bits.
[[gnu::always_inline]] constexpr std::uint8_t data_of(std::uint8_t byte, const place& p) {
  const std::uint32_t low = p.width - 1u;
  return static_cast<std::uint8_t>((byte >> 7) << low | (byte & ((1u << low) - 1)));
}

// The data bits before each output byte of a pass over the digit stream.
inline constexpr common::kernel_array<std::uint32_t, digit_count + 1> bits_before = [] {
  common::kernel_array<std::uint32_t, digit_count + 1> bits{};
  for (std::size_t k = 0; k < digit_count; ++k) {
    bits[k + 1] = bits[k] + at(k).width;
  }
  return bits;
}();

// The data bits and input bytes of one pass: 3880 bits, 485 bytes.
inline constexpr std::uint64_t pass_bits = bits_before[digit_count];
static_assert(pass_bits % 8 == 0, "a pass of the digit stream takes whole input bytes");
inline constexpr std::uint64_t pass_bytes = pass_bits / 8;

// Two passes are a whole number of 8-byte groups of output and an even
// number of input bytes: the vector kernels' tables repeat after them, and
// the tweak of a byte at a given place in them has the same sign in every
// repetition.
inline constexpr std::size_t long_period = 2 * digit_count;
static_assert(long_period % 8 == 0 && (2 * pass_bytes) % 2 == 0);

// The data bits before output byte k, for any k.
[[gnu::always_inline]] constexpr std::uint64_t first_bit(std::uint64_t k) {
  return (k / digit_count) * pass_bits + bits_before[k % digit_count];
}

// The pdep and pext kernels take output bytes in groups of eight, as one
// big-endian word; for a group starting at each place of the pass: where its
// data bits stand, its code bits, and how many data bits it holds.
inline constexpr std::size_t word_group = 8;

struct group_words {
  common::kernel_array<std::uint64_t, digit_count> masks;
  common::kernel_array<std::uint64_t, digit_count> codes;
  common::kernel_array<std::uint8_t, digit_count> widths;
};

inline constexpr group_words words_of_groups = [] {
  group_words w{};
  for (std::size_t k = 0; k < digit_count; ++k) {
    for (std::size_t j = 0; j < word_group; ++j) {
      const place p = at(k + j);
      w.masks[k] = w.masks[k] << 8 | p.data_mask;
      w.codes[k] = w.codes[k] << 8 | p.code;
    }
    w.widths[k] = static_cast<std::uint8_t>(first_bit(k + word_group) - first_bit(k));
  }
  return w;
}();

}  // namespace digitweave::layout

namespace digitweave {

// The number of woven bytes for n input bytes, n below 2^61: whole passes of
// the digit stream first, then the last, partial one, whose remaining bits
// (1 to a whole pass's) take the least bytes that hold them.
constexpr std::uint64_t woven_length(std::uint64_t n) {
  if (n == 0) {
    return 0;
  }
  const std::uint64_t bits = 8 * n;
  const std::uint64_t passes = (bits - 1) / layout::pass_bits;
  const std::uint64_t rest = bits - passes * layout::pass_bits;
  const auto last = std::lower_bound(layout::bits_before.begin(), layout::bits_before.end(), rest);
  return passes * digit_count + static_cast<std::uint64_t>(last - layout::bits_before.begin());
}

}  // namespace digitweave
