#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace digitweave {

inline constexpr std::int32_t digit_count = 716;

// The digit of every output byte, by the byte's number. An output longer than
// the table takes its digits from the start again: byte k takes entry k mod 716.
extern const std::array<std::int32_t, digit_count> digit_stream;

// A digit written in base 2 without leading zeros, placed right below bit 7.
struct coded_digit {
  std::int32_t length;  // code bits, 1 to 4; the byte keeps 8 - length data bits
  std::uint8_t mask;    // digit << (7 - length)
};

// Digits 0 to 9 only.
constexpr coded_digit digit_code(std::int32_t digit) {
  constexpr std::array<coded_digit, 10> codes{{{1, 0x00},
                                               {1, 0x40},
                                               {2, 0x40},
                                               {2, 0x60},
                                               {3, 0x40},
                                               {3, 0x50},
                                               {3, 0x60},
                                               {3, 0x70},
                                               {4, 0x40},
                                               {4, 0x48}}};
  return codes[static_cast<std::size_t>(digit)];
}

// Index 0 to 715.
std::int32_t digit_at(std::int32_t index);

// Lowers a byte at an odd place in the file by 5 and raises one at an even
// place by 5, wrapping; position counts from 1.
void tweak_byte(std::uint8_t& byte, std::int64_t position);

}  // namespace digitweave
