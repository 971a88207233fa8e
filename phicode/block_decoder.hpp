#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/key_string.hpp"

// Reads blocks back into bytes, checking every step the coder takes. Used to
// test the coder; the programs themselves only encode.
namespace phicode {

enum class decode_error {
  none,
  bad_length,          // zero, or not a multiple of 3
  value_too_large,     // a half block's digits sum to more than 255
  unexpected_pattern,  // not the representation of that occurrence
  length_mismatch,     // the block count does not fit the known input length
  nonzero_completion,  // a completing zero that decodes to something else
};

struct decode_result {
  std::vector<std::uint8_t> bytes;
  decode_error error = decode_error::none;
  std::size_t failed_block = 0;  // the block (from 0) that gave the error
};

// Two bytes per block; the last one may be a completing zero, which the
// format cannot tell from a real 0x00.
decode_result decode_blocks(std::span<const std::uint8_t> encoded, const common::key_string& key);

// The same, knowing the coded input was `input_length` bytes: completing
// zeros are checked and dropped.
decode_result decode_blocks(std::span<const std::uint8_t> encoded, const common::key_string& key,
                            std::uint64_t input_length);

const char* describe(decode_error error);

}  // namespace phicode
