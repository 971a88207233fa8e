#include "common/cpu_features.hpp"

#include <gtest/gtest.h>

namespace {

using common::instruction_set;

struct pdep_case {
  const char* vendor;
  std::uint32_t family;
  bool fast;
};

// pdep runs in microcode on AMD's families 0x15 to 0x18 (Excavator, Zen 1
// and 2, Hygon's Dhyana); from Zen 3 on, and on every Intel with BMI2, it
// runs in hardware.
constexpr pdep_case pdep_cases[] = {
    {"GenuineIntel", 6, true},     {"AuthenticAMD", 0x15, false}, {"AuthenticAMD", 0x17, false},
    {"HygonGenuine", 0x18, false}, {"AuthenticAMD", 0x19, true},  {"AuthenticAMD", 0x1A, true},
    {"HygonGenuine", 0x19, true},  {"CentaurHauls", 6, true},
};

TEST(cpu_description, PdepIsPreferredOnlyWhereItRunsInHardware) {
  for (const pdep_case& c : pdep_cases) {
    SCOPED_TRACE(std::string(c.vendor) + " family " + std::to_string(c.family));
    EXPECT_EQ(common::pdep_is_fast(c.vendor, c.family), c.fast);
    const common::instruction_sets all =
        common::needs(instruction_set::bmi2, instruction_set::avx2);
    const common::cpu_description d = common::describe({c.vendor, c.family, 1, all}, all);
    EXPECT_EQ(d.runs, all);
    EXPECT_EQ(d.preferred, c.fast ? all : common::needs(instruction_set::avx2));
  }
}

// A build capped below a processor's sets runs as a processor without
// them: nothing above the cap is run, preferred or reported, and what a
// kernel misses says whether the processor or the build lacks it.
TEST(cpu_description, NothingAboveWhatTheBuildHolds) {
  const common::instruction_sets avx512 = common::needs(
      instruction_set::avx512bw, instruction_set::avx512vbmi, instruction_set::avx512vbmi2);
  const common::instruction_sets up_to_avx2 =
      common::needs(instruction_set::bmi2, instruction_set::avx2);
  const common::cpu_description capped =
      common::describe({"AuthenticAMD", 0x19, 1, up_to_avx2 | avx512}, up_to_avx2);
  EXPECT_EQ(capped.runs, up_to_avx2);
  EXPECT_EQ(capped.preferred, up_to_avx2);
  EXPECT_EQ(common::lacking(avx512, capped).find("no "), std::string::npos);
  EXPECT_NE(
      common::lacking(avx512, capped).find("AVX-512 BW, AVX-512 VBMI, AVX-512 VBMI2 not built"),
      std::string::npos);

  const common::cpu_description older =
      common::describe({"GenuineIntel", 6, 1, common::needs(instruction_set::bmi2)}, up_to_avx2);
  EXPECT_EQ(common::lacking(common::needs(instruction_set::avx2), older), "no AVX2");
  EXPECT_EQ(common::lacking(common::needs(instruction_set::avx2, instruction_set::avx512bw), older)
                .rfind("no AVX2; AVX-512 BW not built", 0),
            0u);
  EXPECT_EQ(common::lacking(common::needs(instruction_set::bmi2), older), "");
}

// This build's processor runs nothing the build does not hold.
TEST(cpu_description, ThisProcessorRunsNothingAboveTheCap) {
  EXPECT_EQ(common::cpu().runs & ~common::built_sets(), 0u);
  EXPECT_EQ(common::cpu().built, common::built_sets());
}

TEST(cpu_description, ThisProcessorPrefersOnlyWhatItRuns) {
  const common::cpu_description& d = common::cpu();
  EXPECT_EQ(d.preferred & ~d.runs, 0u);
  EXPECT_TRUE(common::can_run(0));
  EXPECT_EQ(common::lacking(d.runs), "");
  EXPECT_FALSE(common::describe_processor().empty());
}

}  // namespace
