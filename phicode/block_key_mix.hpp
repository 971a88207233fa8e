#pragma once

#include <array>
#include <cstdint>

#include "common/key_string.hpp"

namespace phicode {

// The three bytes of one cycle, in the order they are written.
using block = std::array<std::uint8_t, 3>;

// Mixes the key into the block of the cycle after which `bytes_read` (even,
// at least 2) bytes were taken: the output byte at offset m goes with
// codes[m mod length], added for bytes 0 and 2 of a block and subtracted for
// byte 1, modulo 256. A length of 0 leaves the block unchanged.
void mix_block_key(block& b, std::int64_t bytes_read, std::int32_t length,
                   const std::array<std::uint8_t, common::key_string::max_length>& codes);

}  // namespace phicode
