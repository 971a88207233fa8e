#pragma once

// What this processor can run and what is worth preferring on it, asked once.
// "Can run" and "worth preferring" are separate facts: the tests run every
// kernel the processor can execute, while a coder chooses only among those
// worth preferring (pdep in microcode runs, but slower than the scalar loop).
// Neither ever names a set above what the build holds (CMake's QUV_MAX_ISA):
// a build capped at AVX2 runs as a processor with AVX2 only would, and one
// capped at scalar runs every coder's scalar kernel.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Whether the processor kind is x86-64, which cpuid describes: decided by
// the build (cmake/kernels.cmake), with the kernels it holds.
#ifndef QUV_X86_PATHS
#error "QUV_X86_PATHS comes from cmake/kernels.cmake: link the quv_cpu library"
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
  instruction_sets built = 0;      // the build holds kernels for these
  instruction_sets runs = 0;       // of those, the processor executes these
  instruction_sets preferred = 0;  // and these are worth choosing
};

// The sets this build holds kernels for, as far as QUV_MAX_ISA lets it.
instruction_sets built_sets();

// The cap as QUV_MAX_ISA names it ("scalar", "bmi2", "avx2", "avx512"):
// "scalar" on a processor kind with no vector kernels.
std::string_view isa_cap();

// AMD (and Hygon) before Zen 3, family 0x19, run pdep and pext in microcode,
// tens of times slower than elsewhere; every other BMI2 processor runs them
// in a cycle or so.
bool pdep_is_fast(std::string_view vendor, std::uint32_t family);

// The judgement on a processor's facts: what it runs of what the build
// holds, all of it preferred but BMI2 where pdep is slow.
cpu_description describe(const cpu_identity& identity, instruction_sets built = built_sets());

// This processor, asked once.
const cpu_description& cpu();

// Whether this processor runs, or is worth running, a kernel that needs `sets`.
inline bool can_run(instruction_sets sets) {
  return (cpu().runs & sets) == sets;
}
inline bool worth_preferring(instruction_sets sets) {
  return (cpu().preferred & sets) == sets;
}

// What of `sets` a kernel cannot have here, and why: "no AVX-512 VBMI"
// where the processor lacks it, "AVX2 not built (QUV_MAX_ISA=bmi2)" where the
// build does, both parts joined by "; "; empty when nothing is missing.
std::string lacking(instruction_sets sets, const cpu_description& where);
std::string lacking(instruction_sets sets);

// What the report and the tests name the processor by: its model string,
// vendor, family and model, the sets it runs, and the cap when the build
// holds less than every kernel.
std::string describe_processor();

}  // namespace common
