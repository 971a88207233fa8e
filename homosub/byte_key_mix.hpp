#pragma once

#include <array>
#include <cstdint>

#include "common/key_string.hpp"

namespace homosub {

// Mixes one key code into `code_byte`, chosen by the 1-based input position of
// the byte that gave the code: added at even offsets, subtracted at odd ones,
// modulo 256. A length of 0 leaves the byte unchanged.
void mix_key_byte(std::uint8_t& code_byte, std::int64_t position, const common::key_string& key);

}  // namespace homosub
