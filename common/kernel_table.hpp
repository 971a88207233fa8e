#pragma once

// One shape for every coder's kernels. A coder lists its kernels in order of
// preference, the scalar kernel last (it needs nothing and always runs); it
// takes one of them when it is built and calls it through one pointer. Every
// kernel of a coder has the same signature, Fn, and lives in a file of its
// own compiled with its instruction sets' flags only.

#include <cstddef>
#include <span>
#include <string_view>

#include "common/cpu_features.hpp"

namespace common {

template <class Fn>
struct kernel {
  std::string_view name;  // "scalar", "avx2", "vbmi", ...
  instruction_sets needs;
  Fn* run;
};

// The first kernel of `table` worth preferring on this processor; the
// scalar kernel at the end when no other is.
template <class Fn>
const kernel<Fn>& choose_kernel(std::span<const kernel<Fn>> table) {
  for (const kernel<Fn>& k : table) {
    if (worth_preferring(k.needs)) {
      return k;
    }
  }
  return table.back();
}

}  // namespace common
