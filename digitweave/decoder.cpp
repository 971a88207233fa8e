#include "digitweave/unweave_coder.hpp"

#include "common/cpu_features.hpp"
#include "digitweave/bit_packer.hpp"

namespace digitweave {
namespace {

using common::instruction_set;

constexpr unweave_kernel kernel_table[] = {
#if QUV_X86_PATHS
    {"vbmi", common::needs(instruction_set::avx512bw, instruction_set::avx512vbmi), unweave_vbmi},
    {"avx2", common::needs(instruction_set::avx2), unweave_avx2},
    {"pext", common::needs(instruction_set::bmi2), unweave_pext},
#endif
    {"scalar", 0, unweave_scalar},
};

}  // namespace

std::span<const unweave_kernel> unweave_coder::kernels() {
  return kernel_table;
}

std::size_t unweave_coder::code(std::span<const std::uint8_t> in, std::uint8_t* out) {
  if (fault_ || in.empty()) {
    return 0;
  }
  unweave_cursor at{in.data(), out, bits_, count_, seen_, made_};
  const std::uint8_t* const end = in.data() + in.size();
  kernel_(at, end);
  while (at.src != end) {
    if (!unweave_one(at)) {
      fail_at(at.seen);
      return 0;
    }
  }
  const auto written = static_cast<std::size_t>(at.made - made_);
  bits_ = at.bits;
  count_ = at.count;
  seen_ = at.seen;
  made_ = at.made;
  return written;
}

// The bytes made are the whole bytes that the data bits hold; the file is
// woven output only if weaving that many gives as many woven bytes, and its
// bits beyond them, all in the last byte, are 0. Either fault is in the last
// byte: a byte more than the least that holds the data bits holds at most
// 7 of them.
std::size_t unweave_coder::close(std::uint8_t*) {
  if (!fault_ && (woven_length(made_) != seen_ || bits_ != 0)) {
    fail_at(seen_ - 1);
  }
  return 0;
}

void unweave_coder::fail_at(std::uint64_t offset) {
  fault_ = offset;
}

std::optional<std::string> unweave_coder::failure() const {
  if (!fault_) {
    return std::nullopt;
  }
  return "not digitweave output, or damaged, at byte " + std::to_string(*fault_);
}

}  // namespace digitweave
