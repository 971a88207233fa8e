#include "phicode/representation_table.hpp"

#include <algorithm>
#include <initializer_list>

namespace phicode {
namespace {

constexpr std::int32_t last_small_value = 4;
constexpr std::int32_t first_weight_index = 4;  // weight 5

bool is_empty(const representation_row& row) {
  return std::all_of(row.begin(), row.end(), [](std::int32_t digit) { return digit == 0; });
}

representation_row row_of(std::initializer_list<std::int32_t> indices) {
  representation_row row{};
  for (const std::int32_t index : indices) {
    row[index] = 1;
  }
  return row;
}

// The fixed cycles of 1 to 4, which have too few digits to move by the
// general rules.
struct small_cycle {
  std::int32_t length;
  std::array<representation_row, 3> rows;
};

const small_cycle& small_cycle_of(std::int32_t value) {
  static const std::array<small_cycle, 4> cycles = {{
      {2, {row_of({1}), row_of({0}), {}}},
      {2, {row_of({2}), row_of({0, 1}), {}}},
      {3, {row_of({1, 2}), row_of({0, 2}), row_of({3})}},
      {3, {row_of({1, 3}), row_of({0, 3}), row_of({0, 1, 2})}},
  }};
  return cycles[value - 1];
}

void advance_small_value(std::int32_t value, representation_row& row) {
  const small_cycle& cycle = small_cycle_of(value);
  // An empty row (or one not on the cycle) starts at the first entry.
  std::int32_t next = 0;
  for (std::int32_t k = 0; k < cycle.length; ++k) {
    if (row == cycle.rows[k]) {
      next = (k + 1) % cycle.length;
      break;
    }
  }
  row = cycle.rows[next];
}

// The index of a weight value, or -1 for any other value.
std::int32_t weight_index_of(std::int32_t value, const weight_table& weights) {
  for (std::int32_t i = first_weight_index; i < digit_count; ++i) {
    if (weights[i] == value) {
      return i;
    }
  }
  return -1;
}

// Moves the lowest "0 0 1" one step down into "1 1 0", which keeps the sum
// since each weight is the sum of the two below it. False when there is none.
bool split_lowest_digit(representation_row& row) {
  for (std::int32_t j = 0; j + 2 < digit_count; ++j) {
    if (row[j] == 0 && row[j + 1] == 0 && row[j + 2] == 1) {
      row[j] = 1;
      row[j + 1] = 1;
      row[j + 2] = 0;
      return true;
    }
  }
  return false;
}

bool swap_digit_one_for_zero(representation_row& row) {
  if (row[0] == 0 && row[1] == 1) {
    row[0] = 1;
    row[1] = 0;
    return true;
  }
  return false;
}

void advance_weight_value(std::int32_t i, representation_row& row) {
  if (is_empty(row)) {
    row[i] = 1;
    return;
  }
  if (swap_digit_one_for_zero(row)) {
    return;
  }
  if (row[i] == 1) {
    row[i] = 0;
    row[i - 1] = 1;
    row[i - 2] = 1;
    return;
  }
  if (row[i - 3] == 1) {
    if (!split_lowest_digit(row)) {
      row = {};
      row[i] = 1;
    }
    return;
  }
  if (row[i - 1] == 1 && row[i - 2] == 1) {
    row[i - 2] = 0;
    row[i - 3] = 1;
    row[i - 4] = 1;
    return;
  }
  // Unreachable from an empty row; starting over keeps the row on its cycle.
  row = {};
  row[i] = 1;
}

void write_greedy(std::int32_t value, const weight_table& weights, representation_row& row) {
  row = {};
  std::int32_t top = digit_count - 1;
  while (top > 0 && weights[top] >= value) {
    --top;
  }
  row[top] = 1;
  std::int32_t total = weights[top];
  for (std::int32_t k = top - 1; k >= 0 && total != value; --k) {
    if (total + weights[k] <= value) {
      row[k] = 1;
      total += weights[k];
    }
  }
}

void advance_other_value(std::int32_t value, const weight_table& weights, representation_row& row) {
  if (is_empty(row)) {
    write_greedy(value, weights, row);
    return;
  }
  if (swap_digit_one_for_zero(row)) {
    return;
  }
  if (row[0] == 1 && row[1] == 0) {
    row[0] = 0;
    row[1] = 1;
  }
  if (!split_lowest_digit(row)) {
    write_greedy(value, weights, row);
  }
}

}  // namespace

void next_representation(std::int32_t value, const weight_table& weights,
                         representation_table& table) {
  representation_row& row = table[value];
  if (value == 0) {
    return;
  }
  if (value <= last_small_value) {
    advance_small_value(value, row);
    return;
  }
  const std::int32_t i = weight_index_of(value, weights);
  if (i >= 0) {
    advance_weight_value(i, row);
  } else {
    advance_other_value(value, weights, row);
  }
}

}  // namespace phicode
