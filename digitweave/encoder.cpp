#include "digitweave/bit_packer.hpp"

#include <algorithm>

#include "common/cpu_features.hpp"
#include "digitweave/weave_layout.hpp"

namespace digitweave {
namespace {

using common::instruction_set;

constexpr weave_kernel kernel_table[] = {
#if QUV_X86_PATHS
    {"vbmi", common::needs(instruction_set::avx512bw, instruction_set::avx512vbmi), weave_vbmi},
    {"avx2", common::needs(instruction_set::avx2), weave_avx2},
    {"pdep", common::needs(instruction_set::bmi2), weave_pdep},
#endif
    {"scalar", 0, weave_scalar},
};

}  // namespace

std::span<const weave_kernel> weave_coder::kernels() {
  return kernel_table;
}

// The kernel writes what it takes on; the last output bytes of the span
// follow one at a time, each in its place, for as long as 8 data bits
// remain, and leave 1 to 7 carried for the next span or the closing bytes.
std::size_t weave_coder::code(std::span<const std::uint8_t> in, std::uint8_t* out) {
  if (in.empty()) {
    return 0;
  }
  weave_cursor at{in.data(), out, std::uint64_t{carry_bits_} << 56, carry_count_, taken_, written_};
  const std::uint8_t* const end = in.data() + in.size();
  kernel_(at, end);
  // Clear what a kernel left below the counted bits.
  at.bits &= at.count == 0 ? 0 : ~std::uint64_t{0} << (64 - at.count);
  while (weave_one(at, end)) {
  }
  const auto written = static_cast<std::size_t>(at.written - written_);
  carry_bits_ = static_cast<std::uint8_t>(at.bits >> 56);
  carry_count_ = at.count;
  taken_ = at.taken;
  written_ = at.written;
  return written;
}

// Writes the carried bits: one byte, or two when they outnumber the data bits
// of the first. Nothing is carried only when no input came at all.
std::size_t weave_coder::close(std::uint8_t* out) {
  std::size_t written = 0;
  while (carry_count_ > 0) {
    const layout::place p = layout::at(written_++);
    out[written++] = layout::compose(carry_bits_, p);
    carry_bits_ = static_cast<std::uint8_t>(carry_bits_ << p.width);
    carry_count_ = carry_count_ > p.width ? carry_count_ - p.width : 0;
  }
  return written;
}

// Whole passes of the digit stream first, then the last, partial one: its
// remaining bits (1 to a whole pass's) take the least bytes that hold them.
std::uint64_t woven_length(std::uint64_t n) {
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
