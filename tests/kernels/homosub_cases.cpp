#include "kernel_case.hpp"

namespace quv_kernels {

// homosub's kernels, each against its reference. Filled in with the kernel table.
std::vector<kernel_case> homosub_cases() {
  return {};
}

}  // namespace quv_kernels
