#pragma once

// The weave's kernels: one signature, one file each, each compiled with its
// own instruction sets' flags only. The scalar helpers here are defined in
// kernel_scalar.cpp, so that no vector code reaches them.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/kernel_table.hpp"

namespace digitweave {

// Where the weave stands in the input and the output.
struct weave_cursor {
  const std::uint8_t* src;  // the next input byte to take
  std::uint8_t* dst;
  std::uint64_t bits;     // data bits held, from bit 63 down
  std::uint32_t count;    // how many of them
  std::uint64_t taken;    // input bytes taken in all; src's byte is at file position taken + 1
  std::uint64_t written;  // output bytes written in all: the number of dst's byte
};

// Called at the start of a span, with at most 7 bits held and nothing below
// them. Writes output bytes from the input up to `end` for as long as the
// kernel finds it worth it, and leaves the cursor as the byte-at-a-time loop would,
// with at most 63 bits held; the bits below the counted ones may be anything.
// The coder's own loop writes the rest.
using weave_kernel_fn = void(weave_cursor& at, const std::uint8_t* end);
using weave_kernel = common::kernel<weave_kernel_fn>;

weave_kernel_fn weave_scalar;
weave_kernel_fn weave_pdep;
weave_kernel_fn weave_avx2;
weave_kernel_fn weave_vbmi;

// One output byte on a clean accumulator: takes bytes while they fit, then
// writes one, unless the input is used up with fewer than 8 bits held.
bool weave_one(weave_cursor& at, const std::uint8_t* end);

// Leaves the cursor as the byte-at-a-time loop would at data bit `bit` of
// the input from `from`, whose first byte is at file position taken + 1: the
// byte taken in part keeps its last bits in the accumulator, at most 7.
void stand_at_bit(weave_cursor& at, const std::uint8_t* from, std::uint64_t taken,
                  std::uint64_t bit);

}  // namespace digitweave
