#pragma once

// The one place that decides which vector paths this processor runs well.
// Every coder asks here and nowhere else; a build with QUV_PLAIN_ONLY
// (CMake option of the same name) reports nothing, so every coder runs its
// plain loop.
// Whether the x86-64 vector paths are compiled in at all.
#if defined(__x86_64__) && !defined(QUV_PLAIN_ONLY)
#define QUV_X86_PATHS 1
#else
#define QUV_X86_PATHS 0
#endif

namespace common {

struct cpu_features {
  bool fast_pdep = false;  // BMI2 with a pdep in hardware, not microcode
  bool avx2 = false;
  bool avx512_vbmi = false;   // AVX-512 F, BW and VBMI
  bool avx512_vbmi2 = false;  // and VBMI2 with POPCNT too
};

// What this processor has, asked once.
const cpu_features& cpu();

}  // namespace common
