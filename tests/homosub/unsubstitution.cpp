/*
 * Turns coded bytes back into the bytes they stood for, stopping at the first code that cannot be
 * right. Both unsubstitute overloads run the same decode loop and differ in where a code's 1-based
 * position comes from: a checked list or a plain count. The position picks the key byte to take
 * off, the result is looked up for its owner, and a group code must also be the next in its
 * group's turn. The turn counters start at zero in each call, so coded output must be given whole,
 * from its start.
 */
#include "tests/homosub/unsubstitution.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "homosub/substitution.hpp"

namespace homosub {
namespace {

std::uint8_t unmix(std::uint8_t mixed, std::int64_t position, const common::key_string& key) {
  if (key.empty()) {
    return mixed;
  }
  const std::int64_t offset = position - 1;
  // The position must be at least 1: position 0 would give offset -1, which the cast turns into a
  // huge number and so an unrelated key byte.
  const std::uint8_t key_byte = key[static_cast<std::uint64_t>(offset) % key.length()];
  // The sum wraps modulo 256: under the key 0x21 0x9C, a mixed 0x10 at position 3 has offset 2, so
  // 0x21 comes off and leaves 0xEF.
  return static_cast<std::uint8_t>(offset % 2 == 0 ? mixed - key_byte : mixed + key_byte);
}

// The error of the position list, if any, and where it lies.
std::optional<std::size_t> misfit(std::size_t code_count, std::span<const std::int64_t> positions) {
  if (positions.size() != code_count) {
    // The shorter length is the first index without a partner: 3 codes with 2 positions give 2,
    // with 4 positions 3.
    return std::min(code_count, positions.size());
  }
  // Starting from 0 also refuses a first position below 1, which unmix could not take.
  std::int64_t last = 0;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (positions[i] <= last) {
      return i;
    }
    last = positions[i];
  }
  return std::nullopt;
}

// Decodes coded[i] with the position that position_of(i) gives.
template <typename position_source>
unsubstitution_result decode(std::span<const std::uint8_t> coded, const common::key_string& key,
                             position_source position_of) {
  unsubstitution_result result;
  result.bytes.reserve(coded.size());
  group_counters counters{};
  for (std::size_t i = 0; i < coded.size(); ++i) {
    const code_owner& owner = code_owners[unmix(coded[i], position_of(i), key)];
    if (!owner.owned) {
      result.error = unsubstitution_error::unowned_code;
      result.error_index = i;
      return result;
    }
    const substitution_entry& entry = substitution_table[owner.value];
    if (entry.kind == entry_kind::group) {
      std::int32_t& counter = counters[static_cast<std::size_t>(entry.counter)];
      if (owner.rotation != counter) {
        result.error = unsubstitution_error::out_of_rotation;
        result.error_index = i;
        return result;
      }
      // Only an accepted code moves its group's counter, and the last code of a group leads back
      // to 0.
      counter = (counter + 1) % entry.group_size;
    }
    result.bytes.push_back(owner.value);
  }
  return result;
}

unsubstitution_result failure(unsubstitution_error error, std::size_t index) {
  unsubstitution_result result;
  result.error = error;
  result.error_index = index;
  return result;
}

}  // namespace

std::string_view describe(unsubstitution_error error) {
  switch (error) {
    case unsubstitution_error::none:
      return "no error";
    case unsubstitution_error::unowned_code:
      return "a code that no character owns";
    case unsubstitution_error::out_of_rotation:
      return "a group code out of its rotation order";
    case unsubstitution_error::positions_misfit:
      return "the position list does not fit the codes";
  }
  return "unknown error";
}

unsubstitution_result unsubstitute(std::span<const std::uint8_t> coded,
                                   const common::key_string& key,
                                   std::span<const std::int64_t> positions) {
  if (const auto at = misfit(coded.size(), positions)) {
    return failure(unsubstitution_error::positions_misfit, *at);
  }
  return decode(coded, key, [positions](std::size_t i) { return positions[i]; });
}

unsubstitution_result unsubstitute(std::span<const std::uint8_t> coded,
                                   const common::key_string& key) {
  return decode(coded, key, [](std::size_t i) { return static_cast<std::int64_t>(i) + 1; });
}

}  // namespace homosub
