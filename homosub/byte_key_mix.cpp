#include "homosub/byte_key_mix.hpp"

namespace homosub {

void mix_key_byte(std::uint8_t& code_byte, std::int64_t position, std::int32_t length,
                  const key_codes& codes) {
  if (length <= 0) {
    return;
  }
  const std::int64_t offset = position - 1;
  const std::uint8_t key_byte = codes[static_cast<std::size_t>(offset % length)];
  if (offset % 2 == 0) {
    code_byte = static_cast<std::uint8_t>(code_byte + key_byte);
  } else {
    code_byte = static_cast<std::uint8_t>(code_byte - key_byte);
  }
}

}  // namespace homosub
