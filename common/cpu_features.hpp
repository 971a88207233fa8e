#pragma once

// What this processor can run and what is worth preferring on it, asked once.
// "Can run" and "worth preferring" are separate facts: the tests run every
// kernel the processor can execute, while a coder chooses only among those
// worth preferring (pdep in microcode runs, but slower than the scalar loop).
// A build with QUV_PLAIN_ONLY (CMake option of the same name) reports no
// instruction set, so every coder runs its scalar kernel.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Whether the x86-64 kernels are compiled in at all.
#if defined(__x86_64__) && !defined(QUV_PLAIN_ONLY)
#define QUV_X86_PATHS 1
#else
#define QUV_X86_PATHS 0
#endif

namespace common {

// The instruction sets a kernel may need. avx512bw stands for AVX-512 F and
// BW together, avx512vbmi2 for VBMI2 with POPCNT.
enum class instruction_set : std::uint8_t { bmi2, avx2, avx512bw, avx512vbmi, avx512vbmi2 };
inline constexpr std::size_t instruction_set_count = 5;

// A set of instruction sets, one bit each.
using instruction_sets = std::uint32_t;

constexpr instruction_sets bit_of(instruction_set set) {
  return instruction_sets{1} << static_cast<unsigned>(set);
}
template <class... Sets>
constexpr instruction_sets needs(Sets... sets) {
  return (instruction_sets{0} | ... | bit_of(sets));
}

// As a user reads it: "BMI2", "AVX2", "AVX-512 BW", "AVX-512 VBMI", "AVX-512 VBMI2".
std::string_view name_of(instruction_set set);

// The facts cpuid gives, before any judgement.
struct cpu_identity {
  std::string vendor;        // "AuthenticAMD", "GenuineIntel", ...
  std::uint32_t family = 0;  // the displayed family (base + extended)
  std::uint32_t model = 0;   // the displayed model (with the extended model)
  instruction_sets has = 0;  // what the processor and the system run
};

struct cpu_description {
  cpu_identity identity;
  instruction_sets runs = 0;       // the processor executes these
  instruction_sets preferred = 0;  // and these are worth choosing
};

// AMD (and Hygon) before Zen 3, family 0x19, run pdep and pext in microcode,
// tens of times slower than elsewhere; every other BMI2 processor runs them
// in a cycle or so.
bool pdep_is_fast(std::string_view vendor, std::uint32_t family);

// The judgement on a processor's facts: everything it runs is preferred but
// BMI2 where pdep is slow.
cpu_description describe(const cpu_identity& identity);

// This processor, asked once.
const cpu_description& cpu();

// Whether this processor runs, or is worth running, a kernel that needs `sets`.
inline bool can_run(instruction_sets sets) {
  return (cpu().runs & sets) == sets;
}
inline bool worth_preferring(instruction_sets sets) {
  return (cpu().preferred & sets) == sets;
}

// What of `sets` this processor lacks, as "no AVX-512 VBMI" or
// "no AVX-512 BW, AVX-512 VBMI"; empty when it lacks nothing.
std::string lacking(instruction_sets sets);

// What the report and the tests name the processor by: its model string,
// vendor, family and model, and the sets it runs.
std::string describe_processor();

}  // namespace common
