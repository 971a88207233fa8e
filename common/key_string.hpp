#pragma once

#include <array>
#include <cstdint>

namespace common {

// The key as the key entry dialog accepted it: the codes typed before Enter,
// none of them 0 or 13. A length of 0 is an accepted null key, which leaves
// every byte it is mixed into unchanged.
struct key_string {
  static constexpr std::int32_t max_length = 7;
  std::array<std::uint8_t, max_length> codes{};
  std::int32_t length = 0;
};

}  // namespace common
