/*
 * Checks how next_representation steps a value through its different sums of the weights, one step
 * per call. The state lives in the value's own table row, so occurrences starts from an all-zero
 * table and records that row after each call, and period_of finds where the recording comes back
 * to its start. These recordings are compared with cycles written by hand and with the expected
 * spread of periods over the 256 values. The last two tests then use them as the truth for values
 * sharing one table, and for a value whose neighbours hold arbitrary rows.
 */
#include "phicode/representation_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "phicode_test_support.hpp"

namespace {

using phicode::fib_weights;
using phicode::next_representation;
using phicode::representation_row;
using phicode::representation_table;
using phicode_test::row_of;
using phicode_test::show;

// Value initialization leaves every digit 0, the state of a value that has not occurred yet. A
// table kept from an earlier run would start its values partway through their cycles.
std::unique_ptr<representation_table> empty_table() {
  return std::make_unique<representation_table>();
}

// Adds up the weights a row selects. Digits 0 and 1 both weigh 1, so different rows can agree
// here: {1, 3, 5} and {0, 3, 5} both give 1 + 3 + 8 = 12.
std::int32_t sum_of(const representation_row& row) {
  std::int32_t sum = 0;
  for (std::size_t k = 0; k < row.size(); ++k) {
    sum += row[k] * fib_weights[k];
  }
  return sum;
}

// The rows a value takes from its first occurrence on, `count` of them.
std::vector<representation_row> occurrences(std::int32_t value, int count) {
  auto table = empty_table();
  std::vector<representation_row> rows;
  for (int n = 0; n < count; ++n) {
    // Each call reads the row the previous one left, so the table has to outlive the loop; the row
    // is copied out before the next call overwrites it.
    next_representation(value, fib_weights, *table);
    rows.push_back((*table)[static_cast<std::size_t>(value)]);
  }
  return rows;
}

// Calls until the row comes back to its first representation; 0 if it does
// not within 64 calls.
int period_of(std::int32_t value) {
  // 65 rows are the first one and the 64 calls after it, enough to see any period up to 64.
  const std::vector<representation_row> rows = occurrences(value, 65);
  for (int n = 1; n < 65; ++n) {
    if (rows[static_cast<std::size_t>(n)] == rows[0]) {
      return n;
    }
  }
  return 0;
}

// One value's full cycle in the order its rows appear, starting with the row the first call writes
// into an empty one.
struct listed_cycle {
  std::int32_t value;
  std::vector<representation_row> rows;
};

// The cycles written out by hand from the weights.
const std::vector<listed_cycle> listed_cycles = {
    {0, {row_of({})}},
    {5, {row_of({4}), row_of({2, 3}), row_of({0, 1, 3})}},
    {6, {row_of({1, 4}), row_of({0, 4}), row_of({1, 2, 3}), row_of({0, 2, 3})}},
    {7, {row_of({2, 4}), row_of({0, 1, 4}), row_of({0, 1, 2, 3})}},
    {8, {row_of({5}), row_of({3, 4}), row_of({1, 2, 4}), row_of({0, 2, 4})}},
    {12, {row_of({1, 3, 5}), row_of({0, 3, 5})}},
    {13, {row_of({6}), row_of({4, 5}), row_of({2, 3, 5}), row_of({0, 1, 3, 5})}},
    {100,
     {row_of({3, 5, 10}), row_of({1, 2, 5, 10}), row_of({0, 2, 5, 10}), row_of({1, 2, 3, 4, 10}),
      row_of({0, 2, 3, 4, 10}), row_of({1, 2, 3, 4, 8, 9}), row_of({0, 2, 3, 4, 8, 9}),
      row_of({1, 2, 3, 4, 6, 7, 9}), row_of({0, 2, 3, 4, 6, 7, 9})}},
    {128,
     {row_of({4, 8, 10}), row_of({2, 3, 8, 10}), row_of({0, 1, 3, 8, 10}),
      row_of({0, 1, 3, 6, 7, 10}), row_of({0, 1, 3, 4, 5, 7, 10}),
      row_of({0, 1, 3, 4, 5, 7, 8, 9})}},
    {144,
     {row_of({11}), row_of({9, 10}), row_of({7, 8, 10}), row_of({5, 6, 8, 10}),
      row_of({3, 4, 6, 8, 10}), row_of({1, 2, 4, 6, 8, 10}), row_of({0, 2, 4, 6, 8, 10})}},
    {145,
     {row_of({1, 11}), row_of({0, 11}), row_of({1, 9, 10}), row_of({0, 9, 10}),
      row_of({1, 7, 8, 10}), row_of({0, 7, 8, 10}), row_of({1, 5, 6, 8, 10}),
      row_of({0, 5, 6, 8, 10}), row_of({1, 3, 4, 6, 8, 10}), row_of({0, 3, 4, 6, 8, 10})}},
    {232, {row_of({1, 3, 5, 7, 9, 11}), row_of({0, 3, 5, 7, 9, 11})}},
    {233,
     {row_of({10, 11}), row_of({8, 9, 11}), row_of({6, 7, 9, 11}), row_of({4, 5, 7, 9, 11}),
      row_of({2, 3, 5, 7, 9, 11}), row_of({0, 1, 3, 5, 7, 9, 11})}},
    {255,
     {row_of({1, 7, 10, 11}), row_of({0, 7, 10, 11}), row_of({1, 5, 6, 10, 11}),
      row_of({0, 5, 6, 10, 11}), row_of({1, 3, 4, 6, 10, 11}), row_of({0, 3, 4, 6, 10, 11}),
      row_of({1, 3, 4, 6, 8, 9, 11}), row_of({0, 3, 4, 6, 8, 9, 11})}},
    // The small values' fixed cycles.
    {1, {row_of({1}), row_of({0})}},
    {2, {row_of({2}), row_of({0, 1})}},
    {3, {row_of({1, 2}), row_of({0, 2}), row_of({3})}},
    {4, {row_of({1, 3}), row_of({0, 3}), row_of({0, 1, 2})}},
};

TEST(phicode_representation, ListedCyclesRepeatFromTheirFirstEntry) {
  for (const listed_cycle& cycle : listed_cycles) {
    const std::size_t period = cycle.rows.size();
    // Three full turns and the first row of a fourth: value 12, with 2 rows, is called 7 times and
    // must end on {1, 3, 5} again.
    const std::vector<representation_row> rows =
        occurrences(cycle.value, static_cast<int>(3 * period + 1));
    for (std::size_t n = 0; n < rows.size(); ++n) {
      EXPECT_EQ(rows[n], cycle.rows[n % period])
          << "value " << cycle.value << ", occurrence " << n + 1 << ": got " << show(rows[n])
          << ", want " << show(cycle.rows[n % period]);
    }
  }
}

TEST(phicode_representation, PeriodsOverAllValues) {
  std::map<int, int> values_of_period;
  std::map<int, std::set<std::int32_t>> by_period;
  for (std::int32_t value = 0; value < 256; ++value) {
    const int period = period_of(value);
    ++values_of_period[period];
    by_period[period].insert(value);

    // No representation repeats within a cycle.
    const std::vector<representation_row> rows = occurrences(value, period);
    // period_of looks only for the first row's return, so a sequence A, B, B, A would pass as
    // period 3; the set would then hold 2 rows and show the repeat.
    EXPECT_EQ(std::set<representation_row>(rows.begin(), rows.end()).size(),
              static_cast<std::size_t>(period))
        << "value " << value;
  }
  // The counts add up to 256, one for each value. A value whose first row never returned would be
  // filed under period 0, which has no entry here.
  const std::map<int, int> expected = {{1, 1},  {2, 6},  {3, 5},  {4, 18},  {5, 31}, {6, 77},
                                       {7, 10}, {8, 42}, {9, 22}, {10, 36}, {11, 8}};
  EXPECT_EQ(values_of_period, expected);
  // The counts alone would not notice two values trading periods, so for some periods the members
  // are pinned too.
  EXPECT_EQ(by_period[1], (std::set<std::int32_t>{0}));
  EXPECT_EQ(by_period[2], (std::set<std::int32_t>{1, 2, 12, 33, 88, 232}));
  EXPECT_EQ(by_period[3], (std::set<std::int32_t>{3, 4, 5, 7, 10}));
  EXPECT_EQ(by_period[7], (std::set<std::int32_t>{24, 32, 37, 45, 50, 71, 76, 110, 144, 254}));
  EXPECT_EQ(by_period[11], (std::set<std::int32_t>{147, 155, 168, 176, 202, 210, 223, 231}));
}

TEST(phicode_representation, InterleavedValuesKeepValidRowsAndTheirCycles) {
  std::vector<std::vector<representation_row>> cycles;
  for (std::int32_t value = 0; value < 256; ++value) {
    // Recorded with each value alone in its table, to be compared below with the same values mixed
    // in one.
    cycles.push_back(occurrences(value, period_of(value)));
  }
  const std::uint64_t seed = phicode_test::test_seed();
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::int32_t> pick(0, 255);
  // How often each value has been drawn so far, which is its position in its own cycle whatever
  // was drawn in between.
  std::vector<std::size_t> seen(256);
  auto table = empty_table();
  for (int call = 0; call < 50000; ++call) {
    const auto value = static_cast<std::size_t>(pick(random));
    next_representation(static_cast<std::int32_t>(value), fib_weights, *table);
    const representation_row& row = (*table)[value];
    // Checked apart from the sum, which a wrong digit can still satisfy: a 2 at index 1 adds up to
    // 2 just as {2} does.
    for (const std::int32_t digit : row) {
      ASSERT_TRUE(digit == 0 || digit == 1) << show(row) << ", " << phicode_test::seed_note(seed);
    }
    ASSERT_EQ(sum_of(row), static_cast<std::int32_t>(value))
        << show(row) << ", " << phicode_test::seed_note(seed);
    // The count is used before it is raised: on the third draw of 12 it is 2, and 2 % 2 = 0
    // expects the first row again.
    ASSERT_EQ(row, cycles[value][seen[value]++ % cycles[value].size()])
        << "value " << value << ", " << phicode_test::seed_note(seed);
  }
}

TEST(phicode_representation, OtherRowsDoNotMatter) {
  // Whatever the neighbouring rows hold (digit 0 set, all ones, stray
  // values), a value takes the same cycle and leaves them as they were.
  const std::vector<representation_row> fillers = {
      row_of({0}), row_of({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), row_of({1, 2}),
      representation_row{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}};
  for (const representation_row& filler : fillers) {
    for (std::int32_t value = 0; value < 256; ++value) {
      const int period = period_of(value);
      const std::vector<representation_row> alone = occurrences(value, 2 * period + 1);

      // The value's own row is cleared after the fill because it is the starting state; left as
      // filler, the cycle would not be bound to begin at its first entry.
      auto table = empty_table();
      for (representation_row& row : *table) {
        row = filler;
      }
      (*table)[static_cast<std::size_t>(value)] = {};
      // Taken before any call, so a write to another row at any step shows in the comparison after
      // the loop, unless later undone.
      const representation_table before = *table;
      for (const representation_row& expected : alone) {
        next_representation(value, fib_weights, *table);
        ASSERT_EQ((*table)[static_cast<std::size_t>(value)], expected)
            << "value " << value << " beside rows " << show(filler);
      }
      for (std::int32_t other = 0; other < 256; ++other) {
        // The value's own row is left out, since the calls are meant to change it.
        if (other != value) {
          ASSERT_EQ((*table)[static_cast<std::size_t>(other)],
                    before[static_cast<std::size_t>(other)])
              << "value " << value << " changed row " << other;
        }
      }
    }
  }
}

}  // namespace
