#pragma once

// The decoder's kernels: one signature, one file each, each compiled with its
// own instruction sets' flags only. unweave_one and move_cursor are defined
// with the scalar kernel, so that no vector code reaches them.

#include <cstddef>
#include <cstdint>

#include "common/kernel_table.hpp"

namespace digitweave {

// Where the decoding stands in the woven input and the output.
struct unweave_cursor {
  const std::uint8_t* src;  // the next woven byte
  std::uint8_t* dst;
  std::uint64_t bits;   // data bits not yet made a byte, at the bottom
  std::uint32_t count;  // how many of them, below 8 between bytes
  std::uint64_t seen;   // woven bytes taken in all: the number of src's byte
  std::uint64_t made;   // bytes written in all: dst's byte is at file position made + 1
};

// Decodes woven bytes up to `end` for as long as the kernel finds it worth
// it and every byte's code bits are those of its digit; stops before the
// first byte whose are not, or before the end, with fewer than 8 bits held.
// The kernel may write up to 64 bytes past the bytes it makes. The decoder's
// own loop does the rest and names the byte at fault.
using unweave_kernel_fn = void(unweave_cursor& at, const std::uint8_t* end);
using unweave_kernel = common::kernel<unweave_kernel_fn>;

unweave_kernel_fn unweave_scalar;
unweave_kernel_fn unweave_pext;
unweave_kernel_fn unweave_avx2;
unweave_kernel_fn unweave_vbmi;

// Decodes one woven byte, or returns false where its code bits are not those
// of its digit.
bool unweave_one(unweave_cursor& at);

// Moves the cursor on to `src` and `dst`, where a kernel stopped, with the
// data bits it holds at the bottom of `bits` (the bits above them are
// dropped): how many follows from the woven bytes taken.
void move_cursor(unweave_cursor& at, const std::uint8_t* src, std::uint8_t* dst,
                 std::uint64_t bits);

}  // namespace digitweave
