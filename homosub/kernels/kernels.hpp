#pragma once

// homosub's kernels: one signature for the encoder's and one for the
// decoder's, one file per instruction set (encode_scalar.cpp, encode_avx2.cpp,
// decode_avx512.cpp, ...), each compiled with its set's flags only and with
// its code in a namespace of its own, so that no function built with one
// set's flags is taken for another's. A kernel codes as far as it finds it
// worth it and says how far; the coder codes the rest of the span with the
// scalar kernel, which goes as far as the codes allow.

#include <cstddef>
#include <cstdint>

#include "common/cpu_features.hpp"
#include "common/kernel_table.hpp"
#include "common/key_addends.hpp"
#include "homosub/substitution.hpp"

namespace homosub {

// The key addends as a kernel takes them: a row that repeats after `period`
// entries, of which key_addends::max_stretch can be read from any entry
// below `period`. Plain data, so that no kernel calls into the key's code.
struct key_row {
  const std::uint8_t* addends;
  std::size_t period;
};

// How far a kernel came: the input bytes it took and the codes it wrote.
struct coded_span {
  std::size_t taken;
  std::size_t written;
};

// Codes input bytes from the n at `in`, the first of them at input offset
// `place`: every byte that is not dropped becomes its code, mixed with the
// key addend of its offset, written to `out` in input order. Writes at most
// as many bytes as it takes, carries the group counters on to the first byte
// it did not take, and says how far it came.
using encode_kernel = coded_span(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                                 group_counters& counters, const key_row& key, std::uint64_t place);

namespace scalar {
encode_kernel encode;
}  // namespace scalar
#ifdef QUV_HAS_AVX2
namespace avx2 {
encode_kernel encode;
}  // namespace avx2
#endif
#ifdef QUV_HAS_AVX512
namespace avx512 {
encode_kernel encode;
}  // namespace avx512
#endif

// Decodes a straight run from the n codes at `codes`, the first of them at
// key place `place`: while each code decodes with the key addend of its place
// and is its group's next in turn, writes its character to `out` and moves
// `place` and `turns` past it. Returns how many codes it took: the scalar
// kernel stops before the first that does not decode, a vector kernel where
// it can go no further.
using decode_kernel = std::size_t(const std::uint8_t* codes, std::size_t n, std::uint8_t* out,
                                  const key_row& key, std::uint64_t& place, group_turns& turns);

namespace scalar {
decode_kernel decode;
}  // namespace scalar
#ifdef QUV_HAS_AVX2
namespace avx2 {
decode_kernel decode;
}  // namespace avx2
#endif
#ifdef QUV_HAS_AVX512
namespace avx512 {
decode_kernel decode;
}  // namespace avx512
#endif

// The kernels in order of preference, the scalar one last; each gives the
// same bytes.
inline constexpr common::kernel<encode_kernel> encode_kernels[] = {
#ifdef QUV_HAS_AVX512
    {"avx512",
     common::needs(common::instruction_set::avx512bw, common::instruction_set::avx512vbmi,
                   common::instruction_set::avx512vbmi2),
     avx512::encode},
#endif
#ifdef QUV_HAS_AVX2
    {"avx2", common::needs(common::instruction_set::avx2), avx2::encode},
#endif
    {"scalar", 0, scalar::encode},
};

inline constexpr common::kernel<decode_kernel> decode_kernels[] = {
#ifdef QUV_HAS_AVX512
    {"avx512",
     common::needs(common::instruction_set::avx512bw, common::instruction_set::avx512vbmi,
                   common::instruction_set::avx512vbmi2),
     avx512::decode},
#endif
#ifdef QUV_HAS_AVX2
    {"avx2", common::needs(common::instruction_set::avx2), avx2::decode},
#endif
    {"scalar", 0, scalar::decode},
};

// What the kernels' files share, in an unnamed namespace, so that each file
// keeps its own copy, compiled with its own flags.
namespace {

// Whether a byte is kept, by one compare in a vector kernel: the letters 'a'
// to 'z' fold onto 'A' to 'Z' (through v - 1 so that the grave accent, 0x60,
// does not fold onto '@', and with a saturating + 1 so that 0xE0 does not fold
// onto 0), and then only the kept bytes are at or below last_kept_folded.
constexpr std::uint8_t folded(std::uint8_t v) {
  const auto flipped = static_cast<std::uint8_t>(static_cast<std::uint8_t>(v - 1) ^ 0x20);
  const auto shifted = static_cast<std::uint8_t>(flipped == 0xFF ? 0xFF : flipped + 1);
  return v < shifted ? v : shifted;
}
inline constexpr std::uint8_t last_kept_folded = 0x5A;

static_assert([] {
  for (std::size_t value = 0; value < substitution_table.size(); ++value) {
    const bool kept = substitution_table[value].kind != entry_kind::dropped;
    if ((folded(static_cast<std::uint8_t>(value)) <= last_kept_folded) != kept) {
      return false;
    }
  }
  return true;
}());

// The key addends of a run of offsets, a block at a time, from one row of
// the key's addends: the place in the row is kept below a whole number of periods
// that leaves a block's worth of the row after it, so no block needs a
// division.
class addend_cursor {
 public:
  addend_cursor(const key_row& key, std::uint64_t place, std::size_t block)
      : row_(key.addends),
        wrap_((common::key_addends::max_stretch - block) / key.period * key.period),
        index_(static_cast<std::size_t>(place % key.period)) {}

  // The addends of the next block, of which `taken` (at most a block) are used.
  const std::uint8_t* next(std::size_t taken) {
    const std::uint8_t* const addends = row_ + index_;
    index_ += taken;
    if (index_ >= wrap_) {
      index_ -= wrap_;
    }
    return addends;
  }

 private:
  const std::uint8_t* row_;
  std::size_t wrap_;
  std::size_t index_;
};

}  // namespace
}  // namespace homosub
