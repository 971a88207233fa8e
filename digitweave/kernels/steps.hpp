#pragma once

// The byte-at-a-time steps that every kernel starts or ends with. In an
// unnamed namespace, so that each kernel's file keeps its own copy, compiled
// with its own flags.

#include <cstdint>

#include "digitweave/digit_stream.hpp"
#include "digitweave/kernels/kernels.hpp"
#include "digitweave/weave_layout.hpp"

namespace digitweave {
namespace {

// One output byte: takes bytes while they fit, then writes one, unless the
// input is used up with fewer than 8 bits held. Below the counted bits the
// accumulator holds 0 or the bits of the bytes it takes next.
inline bool weave_one(weave_cursor& at, const std::uint8_t* const end) {
  while (at.count <= 56 && at.src != end) {
    ++at.taken;
    at.bits |= std::uint64_t{tweaked(*at.src++, at.taken)} << (56 - at.count);
    at.count += 8;
  }
  if (at.src == end && at.count < 8) {
    return false;
  }
  const layout::place p = layout::at(at.written);
  *at.dst++ = layout::compose(static_cast<std::uint8_t>(at.bits >> 56), p);
  at.bits <<= p.width;
  at.count -= p.width;
  ++at.written;
  return true;
}

// Leaves the cursor as the byte-at-a-time loop would at data bit `bit` of
// the input from `from`, whose first byte is at file position taken + 1: the
// byte taken in part keeps its last bits in the accumulator, at most 7.
inline void stand_at_bit(weave_cursor& at, const std::uint8_t* from, std::uint64_t taken,
                         std::uint64_t bit) {
  const std::uint64_t byte = bit >> 3;
  const auto part = static_cast<std::uint32_t>(bit & 7);
  at.src = from + byte;
  at.taken = taken + byte;
  at.bits = 0;
  at.count = 0;
  if (part != 0) {
    ++at.taken;
    at.bits = std::uint64_t{tweaked(*at.src++, at.taken)} << (56 + part);
    at.count = 8 - part;
  }
}

// Decodes one woven byte, or returns false where its code bits are not those
// of its digit.
inline bool unweave_one(unweave_cursor& at) {
  const layout::place p = layout::at(at.seen);
  if ((*at.src & ~p.data_mask) != p.code) {
    return false;
  }
  at.bits = at.bits << p.width | layout::data_of(*at.src++, p);
  at.count += p.width;
  ++at.seen;
  if (at.count >= 8) {
    at.count -= 8;
    ++at.made;
    *at.dst++ = static_cast<std::uint8_t>((at.bits >> at.count) - tweak_addend(at.made));
    at.bits &= (std::uint64_t{1} << at.count) - 1;
  }
  return true;
}

// Moves the cursor on to `src` and `dst`, where a kernel stopped, with the
// data bits it holds at the bottom of `bits` (the bits above them are
// dropped): how many follows from the woven bytes taken.
inline void move_cursor(unweave_cursor& at, const std::uint8_t* src, std::uint8_t* dst,
                        std::uint64_t bits) {
  at.seen += static_cast<std::uint64_t>(src - at.src);
  at.made += static_cast<std::uint64_t>(dst - at.dst);
  at.count = static_cast<std::uint32_t>(layout::first_bit(at.seen) % 8);
  at.bits = bits & ((std::uint64_t{1} << at.count) - 1);
  at.src = src;
  at.dst = dst;
}

}  // namespace
}  // namespace digitweave
