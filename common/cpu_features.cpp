#include "common/cpu_features.hpp"

#if QUV_X86_PATHS
#include <cpuid.h>

#include <cstring>
#endif

namespace common {
namespace {

#if QUV_X86_PATHS
// AMD before Zen 3 (family 0x19) runs pdep in microcode, far slower than
// the plain loop; everyone else with BMI2 runs it in one cycle or so.
bool pdep_in_hardware() {
  unsigned int eax = 0;
  unsigned int ebx = 0;
  unsigned int ecx = 0;
  unsigned int edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) {
    return false;
  }
  char vendor[12];
  std::memcpy(vendor, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  const bool amd =
      std::memcmp(vendor, "AuthenticAMD", 12) == 0 || std::memcmp(vendor, "HygonGenuine", 12) == 0;
  if (!amd) {
    return true;
  }
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    return false;
  }
  const unsigned int base_family = (eax >> 8) & 0xF;
  const unsigned int family = base_family == 0xF ? base_family + ((eax >> 20) & 0xFF) : base_family;
  return family >= 0x19;
}

cpu_features ask_cpu() {
  __builtin_cpu_init();
  cpu_features f;
  f.fast_pdep = __builtin_cpu_supports("bmi2") && pdep_in_hardware();
  f.avx2 = __builtin_cpu_supports("avx2");
  f.avx512_vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                  __builtin_cpu_supports("avx512vbmi");
  f.avx512_vbmi2 =
      f.avx512_vbmi && __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
  return f;
}
#else
cpu_features ask_cpu() {
  return {};
}
#endif

}  // namespace

const cpu_features& cpu() {
  static const cpu_features features = ask_cpu();
  return features;
}

}  // namespace common
