#pragma once

// homosub's kernels: each codes a span of the input to the same bytes, one in
// a file of its own (kernel_scalar.cpp, kernel_avx2.cpp, kernel_avx512.cpp),
// compiled with its instruction sets' flags only. The AVX2 kernel leaves the
// last bytes of a span, fewer than its block, to the scalar kernel; the
// AVX-512 kernel codes them itself by masked loads.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/cpu_features.hpp"
#include "common/kernel_table.hpp"
#include "common/key_addends.hpp"
#include "homosub/substitution.hpp"

namespace homosub {

// Codes the n input bytes at `in`, the first of them at input offset
// `place`: every byte that is not dropped becomes its code, mixed with the
// key addend of its offset, written to `out` in input order. Writes at most
// n bytes, returns how many, and carries the group counters on.
using substitution_kernel = std::size_t(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                                        group_counters& counters, const common::key_addends& key,
                                        std::uint64_t place);

substitution_kernel code_scalar;
#if QUV_X86_PATHS
substitution_kernel code_avx2;
substitution_kernel code_avx512;
#endif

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
// key_addends: the place in the row is kept below a whole number of periods
// that leaves a block's worth of the row after it, so no block needs a
// division.
class addend_cursor {
 public:
  addend_cursor(const common::key_addends& key, std::uint64_t place, std::size_t block)
      : row_(key.at(0)),
        wrap_((common::key_addends::max_stretch - block) / key.period() * key.period()),
        index_(static_cast<std::size_t>(place % key.period())) {}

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

}  // namespace homosub
