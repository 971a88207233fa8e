#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/key_string.hpp"

namespace homosub_fuzz {

// Takes the fuzzer's bytes from the front; 0 once they run out.
class fuzz_input {
 public:
  fuzz_input(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

  std::uint8_t byte() {
    if (rest_.empty()) {
      return 0;
    }
    const std::uint8_t value = rest_.front();
    rest_ = rest_.subspan(1);
    return value;
  }

  std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }

  // A key the key entry dialog could give: 0 to 7 codes, none 0 or 13.
  common::key_string dialog_key() {
    std::array<std::uint8_t, common::key_string::max_length> codes{};
    const std::size_t length = byte() % (common::key_string::max_length + 1);
    for (std::size_t i = 0; i < length; ++i) {
      std::uint8_t code = static_cast<std::uint8_t>(1 + byte() % 254);
      if (code >= 13) {
        ++code;
      }
      codes[i] = code;
    }
    return common::key_string(std::span<const std::uint8_t>(codes.data(), length));
  }

  std::span<const std::uint8_t> rest() const { return rest_; }

 private:
  std::span<const std::uint8_t> rest_;
};

inline void require(bool holds) {
  if (!holds) {
    __builtin_trap();
  }
}

// The text classes by byte value, apart from the table.
inline bool is_dropped(std::uint8_t value) {
  return !(value <= 0x5A || (value >= 'a' && value <= 'z'));
}

}  // namespace homosub_fuzz
