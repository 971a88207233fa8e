#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>

#include "common/key_string.hpp"

namespace common {

// How both keyed coders put their key on: byte i of a stream (counted from
// its start) is combined with codes[i mod length], added where the sign
// pattern says + at i mod its size and subtracted where it says -. The mix
// is then one add per byte of a fixed row of addends (a subtracted code as
// its negative), which repeats after lcm(length, pattern size) bytes. A
// decoder takes the opposite pattern.
class key_addends {
 public:
  // The longest sign pattern, and the most addends a reader may take from
  // at() in one go.
  static constexpr std::size_t max_pattern = 3;
  static constexpr std::size_t max_stretch = 256;

  // `subtracted[j]` says whether place j of the pattern subtracts its code.
  constexpr key_addends(const key_string& key, std::span<const bool> subtracted)
      : null_(key.empty()) {
    const std::size_t length = null_ ? 1 : key.length();
    period_ = std::lcm(length, subtracted.size());
    for (std::size_t i = 0; i < row_.size(); ++i) {
      const std::uint8_t code = key[i % length];
      row_[i] = subtracted[i % subtracted.size()] ? static_cast<std::uint8_t>(-code) : code;
    }
  }

  // Whether every addend is 0 (a null key).
  constexpr bool null() const { return null_; }
  constexpr std::size_t period() const { return period_; }
  // The addends of places `place` on, max_stretch of them at least, in a row.
  constexpr const std::uint8_t* at(std::uint64_t place) const {
    return row_.data() + place % period_;
  }

  // Adds the addends of places `place` on to the n bytes at `bytes`.
  constexpr void add(std::uint8_t* bytes, std::size_t n, std::uint64_t place) const {
    if (null_) {
      return;
    }
    while (n > 0) {
      const std::size_t stretch = n < max_stretch ? n : max_stretch;
      const std::uint8_t* const addends = at(place);
      for (std::size_t i = 0; i < stretch; ++i) {
        bytes[i] = static_cast<std::uint8_t>(bytes[i] + addends[i]);
      }
      bytes += stretch;
      n -= stretch;
      place += stretch;
    }
  }

 private:
  // lcm(7, 3) = 21 is the longest period.
  static constexpr std::size_t longest_period = key_string::max_length * max_pattern;

  std::array<std::uint8_t, longest_period + max_stretch> row_{};
  std::size_t period_ = 1;
  bool null_;
};

// The sign pattern that takes off what `pattern` put on: each place's sign
// turned round.
template <std::size_t N>
constexpr std::array<bool, N> turned_round(const std::array<bool, N>& pattern) {
  std::array<bool, N> turned{};
  for (std::size_t j = 0; j < N; ++j) {
    turned[j] = !pattern[j];
  }
  return turned;
}

}  // namespace common
