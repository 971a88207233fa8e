#include "homosub_cases.hpp"

namespace quv_kernels {

// The decoder's kernels, each against its reference. Filled in with the
// decoder's kernel table.
std::vector<kernel_case> homosub_decoder_cases() {
  return {};
}

}  // namespace quv_kernels
