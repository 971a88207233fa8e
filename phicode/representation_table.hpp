#pragma once

#include <array>
#include <cstdint>

// Every byte value written as twelve 0/1 digits over the Fibonacci weights.
// Each further occurrence of a value moves its row on to the next
// representation of a fixed cycle, so equal bytes give changing patterns.
namespace phicode {

inline constexpr std::int32_t digit_count = 12;
inline constexpr std::int32_t value_count = 256;

using weight_table = std::array<std::int32_t, digit_count>;
// Digit k goes with fib_weights[k]; every digit is 0 or 1.
using representation_row = std::array<std::int32_t, digit_count>;
// Row v holds the representation value v was given last; all zero (empty)
// before its first occurrence.
using representation_table = std::array<representation_row, value_count>;

inline constexpr weight_table fib_weights = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144};

// Advances the row of `value` (0 to 255) to its next representation. Reads
// and writes that one row only.
void next_representation(std::int32_t value, const weight_table& weights,
                         representation_table& table);

}  // namespace phicode
