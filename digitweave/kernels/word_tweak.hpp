#pragma once

// Eight bytes at once as one big-endian word, for the scalar and BMI2
// kernels. In an unnamed namespace, so that each kernel's file keeps its own
// copy, compiled with its own flags.

#include <cstdint>

#include "digitweave/digit_stream.hpp"

namespace digitweave {
namespace {

// Compilers make this one load and a byte swap.
constexpr std::uint64_t load_big_endian(const std::uint8_t* p) {
  return std::uint64_t{p[0]} << 56 | std::uint64_t{p[1]} << 48 | std::uint64_t{p[2]} << 40 |
         std::uint64_t{p[3]} << 32 | std::uint64_t{p[4]} << 24 | std::uint64_t{p[5]} << 16 |
         std::uint64_t{p[6]} << 8 | std::uint64_t{p[7]};
}

// The tweak's addends of eight bytes, the first (bit 63 down) at `position`.
constexpr std::uint64_t tweak_addends(std::uint64_t position) {
  std::uint64_t addends = 0;
  for (std::uint64_t i = 0; i < 8; ++i) {
    addends = addends << 8 | tweak_addend(position + i);
  }
  return addends;
}

// By the parity of the first byte's position.
constexpr std::uint64_t word_addends[2] = {tweak_addends(2), tweak_addends(1)};

// Adds eight bytes' addends at once, kept from carrying into the next byte.
constexpr std::uint64_t add_bytes(std::uint64_t word, std::uint64_t addends) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t high = 0x8080808080808080ull;
  return ((word & low7) + (addends & low7)) ^ ((word ^ addends) & high);
}

// The tweak of eight bytes, the first at `position`.
constexpr std::uint64_t tweak_word(std::uint64_t word, std::uint64_t position) {
  return add_bytes(word, word_addends[position & 1]);
}

}  // namespace
}  // namespace digitweave
