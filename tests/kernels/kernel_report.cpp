// Prints which kernels the kernel table test runs on this processor and
// which it skips, and why, for the test command's last lines, with the cap
// the build was made with (kernels above it are not in the tables at all):
//   kernels up to avx512: digitweave vbmi avx2 pdep scalar ran; homosub ... avx512 skipped (no
//   AVX-512 VBMI2)
#include <cstdio>
#include <string>

#include "kernel_case.hpp"

int main() {
  std::string line = "kernels up to " + std::string(common::isa_cap()) + ":";
  std::string coder;
  std::string ran;
  std::string skipped;
  const auto flush = [&] {
    if (coder.empty()) {
      return;
    }
    line += " " + coder + ran + (ran.empty() ? "" : " ran");
    line += skipped.empty() ? "" : (ran.empty() ? "" : ",") + skipped;
    line += ";";
    ran.clear();
    skipped.clear();
  };
  for (const quv_kernels::kernel_case& c : quv_kernels::all_cases()) {
    if (c.coder != coder) {
      flush();
      coder = c.coder;
    }
    if (common::can_run(c.needs)) {
      ran += " " + c.kernel;
    } else {
      skipped += " " + c.kernel + " skipped (" + common::lacking(c.needs) + ")";
    }
  }
  flush();
  if (!line.empty() && line.back() == ';') {
    line.pop_back();
  }
  std::printf("%s\nprocessor: %s\n", line.c_str(), common::describe_processor().c_str());
}
