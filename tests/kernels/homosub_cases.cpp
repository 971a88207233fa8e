#include "homosub_cases.hpp"

namespace quv_kernels {

// homosub's kernels, each against its reference.
std::vector<kernel_case> homosub_cases() {
  return homosub_decoder_cases();
}

}  // namespace quv_kernels
