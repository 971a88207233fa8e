#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace common {

// The key as the key entry dialog accepted it: the codes typed before Enter,
// none of them 0 or 13. A length of 0 is an accepted null key, which leaves
// every byte it is mixed into unchanged. It holds at most seven codes by
// construction, so nothing that reads it needs to guard its length.
class key_string {
 public:
  static constexpr std::size_t max_length = 7;

  constexpr key_string() = default;
  // The first seven codes of `typed` at most.
  constexpr explicit key_string(std::span<const std::uint8_t> typed)
      : length_(static_cast<std::uint8_t>(std::min(typed.size(), max_length))) {
    std::copy_n(typed.begin(), length_, codes_.begin());
  }

  constexpr std::size_t length() const { return length_; }
  constexpr bool empty() const { return length_ == 0; }
  constexpr std::span<const std::uint8_t> codes() const { return {codes_.data(), length_}; }
  constexpr std::uint8_t operator[](std::size_t i) const { return codes_[i]; }

  constexpr bool operator==(const key_string&) const = default;

 private:
  std::array<std::uint8_t, max_length> codes_{};
  std::uint8_t length_ = 0;
};

}  // namespace common
