#include "homosub/substitution_coder.hpp"

#include <string>

namespace homosub {
namespace {

// Offsets 0, 2, 4, ... add their key code, offsets 1, 3, 5, ... subtract it.
constexpr bool subtracted_at_odd_offsets[] = {false, true};

constexpr common::kernel<substitution_kernel> kernel_table[] = {
#if QUV_X86_PATHS
    {"avx512",
     common::needs(common::instruction_set::avx512bw, common::instruction_set::avx512vbmi,
                   common::instruction_set::avx512vbmi2),
     code_avx512},
    {"avx2", common::needs(common::instruction_set::avx2), code_avx2},
#endif
    {"scalar", 0, code_scalar},
};

}  // namespace

std::span<const substitution_coder::kernel> substitution_coder::kernels() {
  return kernel_table;
}

substitution_coder::substitution_coder(const common::key_string& key, const kernel& chosen)
    : key_(key, subtracted_at_odd_offsets), run_(chosen.run) {}

std::size_t substitution_coder::code(std::span<const std::uint8_t> in, std::uint8_t* out) {
  const std::size_t written = run_(in.data(), in.size(), out, counters_, key_, bytes_read_);
  bytes_read_ += in.size();
  bytes_written_ += written;
  return written;
}

// Dropped bytes are input bytes that gave no output byte.
std::string substitution_coder::end_note() const {
  const std::uint64_t dropped = bytes_read_ - bytes_written_;
  if (dropped == 0) {
    return {};
  }
  return std::to_string(dropped) + " of " + std::to_string(bytes_read_) + " input bytes " +
         (dropped == 1 ? "was" : "were") + " dropped and cannot be recovered from this file\n";
}

}  // namespace homosub
