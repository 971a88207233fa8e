#pragma once

// What the kernels' files use at run time in place of std::array and
// std::min. A kernel file is compiled with its instruction sets' flags; any
// inline function it does not inline (at -O0, every one) comes out of it as
// a weak symbol, and the linker may then take that copy, vector instructions
// and all, for the scalar code too. These are always inlined, so no file
// leaves a copy of them.

#include <cstddef>

namespace common {

// A fixed array, as std::array, for the tables that kernels read at run time.
template <class T, std::size_t N>
struct kernel_array {
  T items[N];

  [[gnu::always_inline]] constexpr T& operator[](std::size_t i) { return items[i]; }
  [[gnu::always_inline]] constexpr const T& operator[](std::size_t i) const { return items[i]; }
  [[gnu::always_inline]] constexpr T* data() { return items; }
  [[gnu::always_inline]] constexpr const T* data() const { return items; }
  [[gnu::always_inline]] constexpr T* begin() { return items; }
  [[gnu::always_inline]] constexpr const T* begin() const { return items; }
  [[gnu::always_inline]] constexpr T* end() { return items + N; }
  [[gnu::always_inline]] constexpr const T* end() const { return items + N; }
  [[gnu::always_inline]] static constexpr std::size_t size() { return N; }

  friend constexpr bool operator==(const kernel_array&, const kernel_array&) = default;
};

// The smaller of two values, as std::min.
template <class T>
[[gnu::always_inline]] constexpr T least(T a, T b) {
  return b < a ? b : a;
}

}  // namespace common
