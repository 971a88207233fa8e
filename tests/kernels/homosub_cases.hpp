/*
 * Declares the homosub kernel case lists, one for each direction.
 */
#pragma once

#include <vector>

#include "kernel_case.hpp"

namespace quv_kernels {

std::vector<kernel_case> homosub_encoder_cases();
std::vector<kernel_case> homosub_decoder_cases();

}  // namespace quv_kernels
