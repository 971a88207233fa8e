/*
 * Finds which instruction sets can be used, by intersecting what the processor and system support
 * with what the build holds. The sets travel as bit masks: describe() derives one description from
 * an identity and a build mask, and cpu() keeps the one for this machine. The text functions
 * report from such a description, so messages agree with the sets it holds. Without QUV_X86_PATHS
 * the identity stays at its defaults and no model name is read.
 */
#include "common/cpu_features.hpp"

#if QUV_X86_PATHS
#include <cpuid.h>

#include <cstring>
#endif

namespace common {
namespace {

// name_of() indexes this by the enumerator's value, so the order must follow instruction_set.
constexpr std::array<std::string_view, instruction_set_count> set_names = {
    "BMI2", "AVX2", "AVX-512 BW", "AVX-512 VBMI", "AVX-512 VBMI2"};

// What cmake/kernels.cmake let the build hold, level by level.
constexpr instruction_sets built_by_cap() {
  instruction_sets sets = 0;
#ifdef QUV_HAS_BMI2
  sets |= bit_of(instruction_set::bmi2);
#endif
#ifdef QUV_HAS_AVX2
  sets |= bit_of(instruction_set::avx2);
#endif
#ifdef QUV_HAS_AVX512
  // One build switch covers all three AVX-512 sets, so they are built together or not at all.
  sets |=
      needs(instruction_set::avx512bw, instruction_set::avx512vbmi, instruction_set::avx512vbmi2);
#endif
  return sets;
}

// Why a build holds no kernel for a set: its cap, or its processor kind.
std::string why_not_built() {
  // Both arms are compiled and the literals are joined, so QUV_ISA_CAP must be a string literal in
  // every build.
  return QUV_X86_PATHS ? "(QUV_MAX_ISA=" QUV_ISA_CAP ")" : "(not an x86-64 build)";
}

// The names of the sets in `sets`, as "AVX2, AVX-512 BW".
std::string names_of(instruction_sets sets) {
  std::string text;
  for (std::size_t i = 0; i < instruction_set_count; ++i) {
    const auto set = static_cast<instruction_set>(i);
    if ((sets & bit_of(set)) != 0) {
      text += text.empty() ? "" : ", ";
      text += name_of(set);
    }
  }
  return text;
}

#if QUV_X86_PATHS
struct cpuid_regs {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
};

cpuid_regs ask(unsigned int leaf) {
  cpuid_regs r;
  // A leaf beyond the processor's highest gives 0 here, and callers then see all registers as
  // zero.
  if (__get_cpuid(leaf, &r.eax, &r.ebx, &r.ecx, &r.edx) == 0) {
    return {};
  }
  return r;
}

cpu_identity ask_identity() {
  cpu_identity id;
  const cpuid_regs zero = ask(0);
  char vendor[12];
  // The vendor text lies in EBX, EDX, ECX order: "Auth", "enti", "cAMD".
  std::memcpy(vendor, &zero.ebx, 4);
  std::memcpy(vendor + 4, &zero.edx, 4);
  std::memcpy(vendor + 8, &zero.ecx, 4);
  id.vendor.assign(vendor, 12);
  const cpuid_regs one = ask(1);
  const unsigned int base_family = (one.eax >> 8) & 0xF;
  const unsigned int base_model = (one.eax >> 4) & 0xF;
  // The extended family counts only when the base is 0xF: 0xF + 0xA gives 0x19. The extended model
  // becomes the high digit: extended 2 and base 1 give 0x21.
  id.family = base_family == 0xF ? base_family + ((one.eax >> 20) & 0xFF) : base_family;
  id.model =
      base_family == 0xF || base_family == 0x6 ? base_model | ((one.eax >> 12) & 0xF0) : base_model;
  // __builtin_cpu_supports also checks that the system saves the vector
  // state (XGETBV), which cpuid alone does not.
  __builtin_cpu_init();
  // Each level includes the one before, so the VBMI2 bit implies the other two. AVX512F and POPCNT
  // have no bits of their own and are folded in here.
  const bool bw = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  const bool vbmi = bw && __builtin_cpu_supports("avx512vbmi");
  const bool vbmi2 =
      vbmi && __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
  if (__builtin_cpu_supports("bmi2"))
    id.has |= bit_of(instruction_set::bmi2);
  if (__builtin_cpu_supports("avx2"))
    id.has |= bit_of(instruction_set::avx2);
  if (bw)
    id.has |= bit_of(instruction_set::avx512bw);
  if (vbmi)
    id.has |= bit_of(instruction_set::avx512vbmi);
  if (vbmi2)
    id.has |= bit_of(instruction_set::avx512vbmi2);
  return id;
}

std::string model_string() {
  // Leaf 0x80000000 returns the highest extended leaf; the name needs all of 0x80000002 to
  // 0x80000004.
  if (ask(0x80000000).eax < 0x80000004) {
    return {};
  }
  std::string text;
  for (unsigned int leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
    const cpuid_regs r = ask(leaf);
    char part[16];
    std::memcpy(part, &r.eax, 4);
    std::memcpy(part + 4, &r.ebx, 4);
    std::memcpy(part + 8, &r.ecx, 4);
    std::memcpy(part + 12, &r.edx, 4);
    text.append(part, 16);
  }
  // The explicit length 2 keeps the NUL in the set of trimmed characters. For text of nothing
  // else, npos + 1 wraps to 0 and the whole string is erased.
  text.erase(text.find_last_not_of(std::string_view(" \0", 2)) + 1);
  text.erase(0, text.find_first_not_of(' '));
  return text;
}
#else
cpu_identity ask_identity() {
  return {};
}
std::string model_string() {
  return {};
}
#endif

}  // namespace

instruction_sets built_sets() {
  return built_by_cap();
}

std::string_view isa_cap() {
  return QUV_ISA_CAP;
}

std::string_view name_of(instruction_set set) {
  return set_names[static_cast<std::size_t>(set)];
}

// These vendors' processors before family 0x19 run pdep in slow microcode, so 0x17 gives false and
// 0x19 true; any other vendor counts as fast.
bool pdep_is_fast(std::string_view vendor, std::uint32_t family) {
  const bool amd = vendor == "AuthenticAMD" || vendor == "HygonGenuine";
  return !amd || family >= 0x19;
}

// With BMI2 and AVX2 both present and built, an AMD family 0x17 gets both in `runs` but only AVX2
// in `preferred`: BMI2 kernels still work there, they are just not the first choice.
cpu_description describe(const cpu_identity& identity, instruction_sets built) {
  cpu_description d;
  d.identity = identity;
  d.built = built;
  d.runs = identity.has & built;
  d.preferred = d.runs;
  if (!pdep_is_fast(identity.vendor, identity.family)) {
    d.preferred &= ~bit_of(instruction_set::bmi2);
  }
  return d;
}

const cpu_description& cpu() {
  static const cpu_description description = describe(ask_identity());
  return description;
}

// Names each set at most once, since a set that isn't built is left out of `absent`. If AVX2 is
// built but absent and AVX-512 BW isn't built, the text is "no AVX2; AVX-512 BW not built (...)";
// it is empty when nothing is lacking.
std::string lacking(instruction_sets sets, const cpu_description& where) {
  const instruction_sets absent = sets & ~where.identity.has & where.built;
  const instruction_sets not_built = sets & ~where.built;
  std::string text;
  if (absent != 0) {
    text = "no " + names_of(absent);
  }
  if (not_built != 0) {
    text += text.empty() ? "" : "; ";
    text += names_of(not_built) + " not built " + why_not_built();
  }
  return text;
}

std::string lacking(instruction_sets sets) {
  return lacking(sets, cpu());
}

std::string describe_processor() {
  const cpu_description& d = cpu();
  std::string text = model_string();
  if (text.empty()) {
    text = "unknown processor";
  }
  text += " (" + (d.identity.vendor.empty() ? std::string("no cpuid") : d.identity.vendor) +
          ", family " + std::to_string(d.identity.family) + ", model " +
          std::to_string(d.identity.model) + "; ";
  const std::string sets = names_of(d.runs);
  if (sets.empty()) {
    text += d.built == 0 ? "scalar kernels only" : "none of BMI2, AVX2, AVX-512";
  } else {
    text += sets;
  }
  // `runs` still lists BMI2 where `preferred` drops it, so the text says why.
  if (!pdep_is_fast(d.identity.vendor, d.identity.family) &&
      (d.runs & bit_of(instruction_set::bmi2)) != 0) {
    text += "; pdep in microcode";
  }
  if (QUV_X86_PATHS && isa_cap() != "avx512") {
    text += "; QUV_MAX_ISA=" + std::string(isa_cap());
  }
  return text + ")";
}

}  // namespace common
