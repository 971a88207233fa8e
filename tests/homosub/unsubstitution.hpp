#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/key_string.hpp"

namespace homosub {

enum class unsubstitution_error : std::uint8_t {
  none,
  unowned_code,      // a code that no character owns
  out_of_rotation,   // a group code other than its group's next one
  positions_misfit,  // not one position per code, or not rising from 1
};

std::string_view describe(unsubstitution_error error);

struct unsubstitution_result {
  std::vector<std::uint8_t> bytes;  // the input bytes decoded before any error
  unsubstitution_error error = unsubstitution_error::none;
  std::size_t error_index = 0;  // the code (or position) at fault
};

// Gives back the input's non-dropped bytes from coded output. The output does
// not record where dropped bytes stood, so `positions` gives the 1-based input
// position of each code, rising strictly.
unsubstitution_result unsubstitute(std::span<const std::uint8_t> coded,
                                   const common::key_string& key,
                                   std::span<const std::int64_t> positions);

// The same for input without dropped bytes: the codes stood at 1, 2, 3, ...
unsubstitution_result unsubstitute(std::span<const std::uint8_t> coded,
                                   const common::key_string& key);

}  // namespace homosub
