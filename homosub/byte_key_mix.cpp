/*
 * Shifts one code byte in place by a key code, with the key repeating along the input.
 */
#include "homosub/byte_key_mix.hpp"

namespace homosub {

void mix_key_byte(std::uint8_t& code_byte, std::int64_t position, const common::key_string& key) {
  // Also keeps the remainder below from dividing by zero.
  if (key.empty()) {
    return;
  }
  const std::int64_t offset = position - 1;
  // Position 5 with three key codes: offset 4, so key[1], added.
  const std::uint8_t key_byte = key[static_cast<std::uint64_t>(offset) % key.length()];
  if (offset % 2 == 0) {
    code_byte = static_cast<std::uint8_t>(code_byte + key_byte);
  } else {
    code_byte = static_cast<std::uint8_t>(code_byte - key_byte);
  }
}

}  // namespace homosub
