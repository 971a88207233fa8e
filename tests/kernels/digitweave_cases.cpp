#include "kernel_case.hpp"

namespace quv_kernels {

// digitweave's kernels, each against its reference. Filled in with the kernel table.
std::vector<kernel_case> digitweave_cases() {
  return {};
}

}  // namespace quv_kernels
