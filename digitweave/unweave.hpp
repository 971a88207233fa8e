#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "digitweave/digit_stream.hpp"

namespace digitweave {

enum class unweave_error {
  none,
  digit_mismatch,  // the code bits of a byte are not those of its digit
  bad_length,      // no input gives this many bytes: the last ones hold no data bit
  nonzero_fill,    // a bit after the last data bit is set
};

struct unweave_result {
  unweave_error error = unweave_error::none;
  std::uint64_t offset = 0;         // the first byte at fault, when there is an error
  std::vector<std::uint8_t> bytes;  // the input, when there is none
};

// Takes woven bytes apart again: checks every byte's digit code, collects the
// data bits, checks the length and the fill, and undoes the tweak. Any bytes
// are accepted as input. digits: as weave_coder takes them.
unweave_result unweave(std::span<const std::uint8_t> woven,
                       std::span<const std::int32_t> digits = digit_stream);

}  // namespace digitweave
