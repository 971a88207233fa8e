#include "kernel_case.hpp"

namespace quv_kernels {

// phicode's kernels, each against its reference. Filled in with the kernel table.
std::vector<kernel_case> phicode_cases() {
  return {};
}

}  // namespace quv_kernels
