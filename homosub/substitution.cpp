#include "homosub/substitution.hpp"

namespace homosub {
namespace {

struct table_shape {
  std::int32_t singles = 0;
  std::int32_t groups = 0;
  std::int32_t dropped = 0;
  std::int32_t codes_used = 0;
  bool codes_distinct = true;
  bool groups_in_range = true;
  bool maps_onto_itself = false;
};

constexpr table_shape measure(const std::array<substitution_entry, 256>& table) {
  table_shape shape;
  std::array<bool, 256> taken{};
  const auto take = [&](std::int32_t code) {
    if (code > 255 || taken[static_cast<std::size_t>(code)]) {
      shape.codes_distinct = false;
      return;
    }
    taken[static_cast<std::size_t>(code)] = true;
    ++shape.codes_used;
  };
  for (std::int32_t value = 0; value < 256; ++value) {
    const substitution_entry& entry = table[static_cast<std::size_t>(value)];
    switch (entry.kind) {
      case entry_kind::single:
        ++shape.singles;
        take(entry.code);
        shape.maps_onto_itself |= entry.code == value;
        break;
      case entry_kind::group:
        ++shape.groups;
        shape.groups_in_range &= entry.group_size >= 4 && entry.group_size <= 6 &&
                                 entry.first_code + entry.group_size - 1 <= 255;
        for (std::int32_t k = 0; k < entry.group_size; ++k) {
          take(entry.first_code + k);
          shape.maps_onto_itself |= entry.first_code + k == value;
        }
        break;
      case entry_kind::dropped:
        ++shape.dropped;
        break;
    }
  }
  return shape;
}

// The decoder relies on every code having a single owner.
constexpr table_shape shape = measure(substitution_table);
static_assert(shape.singles == 102 && shape.groups == group_count && shape.dropped == 139);
static_assert(shape.codes_distinct && shape.codes_used == 102 + 72);
static_assert(shape.groups_in_range);
static_assert(!shape.maps_onto_itself);

}  // namespace

std::optional<std::uint8_t> substitute_byte(std::uint8_t value, group_counters& counters) {
  const substitution_entry& entry = substitution_table[value];
  switch (entry.kind) {
    case entry_kind::single:
      return entry.code;
    case entry_kind::group: {
      std::int32_t& counter = counters[static_cast<std::size_t>(entry.counter)];
      const auto code = static_cast<std::uint8_t>(entry.first_code + counter);
      if (++counter == entry.group_size) {
        counter = 0;
      }
      return code;
    }
    case entry_kind::dropped:
      break;
  }
  return std::nullopt;
}

}  // namespace homosub
