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
    const common::cpu_description d = common::describe({c.vendor, c.family, 1, all});
    EXPECT_EQ(d.runs, all);
    EXPECT_EQ(d.preferred, c.fast ? all : common::needs(instruction_set::avx2));
  }
}

TEST(cpu_description, ThisProcessorPrefersOnlyWhatItRuns) {
  const common::cpu_description& d = common::cpu();
  EXPECT_EQ(d.preferred & ~d.runs, 0u);
  EXPECT_TRUE(common::can_run(0));
  EXPECT_EQ(common::lacking(d.runs), "");
  EXPECT_FALSE(common::describe_processor().empty());
}

}  // namespace
