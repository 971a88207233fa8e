#pragma once

// digitweave's kernels: one signature for the encoder's and one for the
// decoder's, one file per instruction set (encode_<set>.cpp,
// decode_<set>.cpp), each compiled with its set's flags only and with its code
// in a namespace of its own, so that no function built with one set's flags is
// taken for another's. A kernel codes as far as it finds it worth it and
// returns where it stopped; the coder finishes the span with the scalar
// kernel, which codes everything.

#include <cstddef>
#include <cstdint>

#include "common/cpu_features.hpp"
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

// Starts from `at`: at the start of a span, with at most 7 bits held and
// nothing below them. Writes output bytes from the input up to `end` and
// returns the cursor as the byte-at-a-time weave would stand there, with at
// most 63 bits held; below them 0, or the bits of the input still to take,
// in their places, which taking them again leaves as they are. The scalar
// kernel goes on until fewer than 8 bits are left, from any cursor a kernel
// returns.
using encode_kernel = weave_cursor(weave_cursor at, const std::uint8_t* end);

// Where the decoding stands in the woven input and the output.
struct unweave_cursor {
  const std::uint8_t* src;  // the next woven byte
  std::uint8_t* dst;
  std::uint64_t bits;   // data bits not yet made a byte, at the bottom
  std::uint32_t count;  // how many of them, below 8 between bytes
  std::uint64_t seen;   // woven bytes taken in all: the number of src's byte
  std::uint64_t made;   // bytes written in all: dst's byte is at file position made + 1
};

// Decodes woven bytes up to `end` while every byte's code bits are those of
// its digit, and returns the cursor where it stopped: before the first byte
// whose are not, or, for a vector kernel, earlier. It may write up to 64
// bytes past the bytes it makes. The scalar kernel stops only at the end or
// right before the bad byte.
using decode_kernel = unweave_cursor(unweave_cursor at, const std::uint8_t* end);

namespace scalar {
encode_kernel encode;
decode_kernel decode;
}  // namespace scalar
#ifdef QUV_HAS_BMI2
namespace bmi2 {
encode_kernel encode;
decode_kernel decode;
}  // namespace bmi2
#endif
#ifdef QUV_HAS_AVX2
namespace avx2 {
encode_kernel encode;
decode_kernel decode;
}  // namespace avx2
#endif
#ifdef QUV_HAS_AVX512
namespace avx512 {
encode_kernel encode;
decode_kernel decode;
}  // namespace avx512
#endif

// The kernels in order of preference, the scalar one last; each gives the
// same bytes, and each decoder stops at the same byte.
inline constexpr common::kernel<encode_kernel> encode_kernels[] = {
#ifdef QUV_HAS_AVX512
    {"vbmi", common::needs(common::instruction_set::avx512bw, common::instruction_set::avx512vbmi),
     avx512::encode},
#endif
#ifdef QUV_HAS_AVX2
    {"avx2", common::needs(common::instruction_set::avx2), avx2::encode},
#endif
#ifdef QUV_HAS_BMI2
    {"pdep", common::needs(common::instruction_set::bmi2), bmi2::encode},
#endif
    {"scalar", 0, scalar::encode},
};

inline constexpr common::kernel<decode_kernel> decode_kernels[] = {
#ifdef QUV_HAS_AVX512
    {"vbmi", common::needs(common::instruction_set::avx512bw, common::instruction_set::avx512vbmi),
     avx512::decode},
#endif
#ifdef QUV_HAS_AVX2
    {"avx2", common::needs(common::instruction_set::avx2), avx2::decode},
#endif
#ifdef QUV_HAS_BMI2
    {"pext", common::needs(common::instruction_set::bmi2), bmi2::decode},
#endif
    {"scalar", 0, scalar::decode},
};

}  // namespace digitweave
