#include "homosub/substitution.hpp"

namespace homosub {
namespace {

struct table_shape {
  std::int32_t singles = 0;
  std::int32_t groups = 0;
  std::int32_t dropped = 0;
  std::int32_t codes_claimed = 0;
  bool groups_in_range = true;
};

constexpr table_shape measure(const std::array<substitution_entry, 256>& table) {
  table_shape shape;
  for (const substitution_entry& entry : table) {
    switch (entry.kind) {
      case entry_kind::single:
        ++shape.singles;
        ++shape.codes_claimed;
        break;
      case entry_kind::group:
        ++shape.groups;
        shape.codes_claimed += entry.group_size;
        // The upper bound keeps first_code plus any counter value within one byte, so the cast in
        // substitute_byte cannot wrap.
        shape.groups_in_range &= entry.group_size >= 4 && entry.group_size <= 6 &&
                                 entry.first_code + entry.group_size - 1 <= 255;
        break;
      case entry_kind::dropped:
        ++shape.dropped;
        break;
    }
  }
  return shape;
}

constexpr std::int32_t owned_codes() {
  std::int32_t owned = 0;
  for (const code_owner& owner : code_owners) {
    owned += owner.owned;
  }
  return owned;
}

constexpr bool maps_onto_itself() {
  for (std::size_t code = 0; code < code_owners.size(); ++code) {
    if (code_owners[code].owned && code_owners[code].value == code) {
      return true;
    }
  }
  return false;
}

// Every code claimed has one owner (two claims of a code would leave fewer
// owned than claimed): the decoder relies on it. A code equal to its own byte
// would leave text readable under a null key.
constexpr table_shape shape = measure(substitution_table);
// Of 256 byte values 117 are coded: 15 groups and 102 singles, leaving 139 dropped. The groups' 72
// codes are 3 * 6 + 6 * 5 + 6 * 4.
static_assert(shape.singles == 102 && shape.groups == group_count && shape.dropped == 139);
static_assert(shape.codes_claimed == 102 + 72 && owned_codes() == shape.codes_claimed);
static_assert(shape.groups_in_range);
static_assert(!maps_onto_itself());

}  // namespace
}  // namespace homosub
