#pragma once

// Who owns each code: the decoder's side of the substitution table, shared
// by its kernels and its search.

#include <array>
#include <cstddef>
#include <cstdint>

#include "homosub/substitution.hpp"
#include "homosub/unsubstitution_coder.hpp"

namespace homosub::decoding {

inline constexpr std::uint8_t no_group = 0xFF;

struct code_owner {
  bool owned = false;
  std::uint8_t value = 0;         // the character
  std::uint8_t group = no_group;  // its counter, for a group code
  std::uint8_t turn = 0;          // the code's place in its group
  std::uint8_t group_size = 1;
};

constexpr std::array<code_owner, 256> make_code_owners() {
  std::array<code_owner, 256> owners{};
  for (std::size_t value = 0; value < substitution_table.size(); ++value) {
    const substitution_entry& entry = substitution_table[value];
    if (entry.kind == entry_kind::single) {
      owners[entry.code] = {true, static_cast<std::uint8_t>(value), no_group, 0, 1};
    } else if (entry.kind == entry_kind::group) {
      for (std::int32_t k = 0; k < entry.group_size; ++k) {
        owners[static_cast<std::size_t>(entry.first_code + k)] = {
            true, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(entry.counter),
            static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(entry.group_size)};
      }
    }
  }
  return owners;
}

inline constexpr std::array<code_owner, 256> code_owners = make_code_owners();

// Decodes one unmixed code against the group turns, which it advances; false
// (turns unchanged) for a code nobody owns or a group code out of turn.
constexpr bool decode_one(std::uint8_t unmixed, group_turns& turns, std::uint8_t& value) {
  const code_owner& owner = code_owners[unmixed];
  if (!owner.owned) {
    return false;
  }
  if (owner.group != no_group) {
    std::uint8_t& turn = turns[owner.group];
    if (turn != owner.turn) {
      return false;
    }
    turn = static_cast<std::uint8_t>(turn + 1 == owner.group_size ? 0 : turn + 1);
  }
  value = owner.value;
  return true;
}

// The scalar kernel, which the others fall back on where a code fails.
std::size_t decode_straight_scalar(std::span<const std::uint8_t> codes, std::uint8_t* out,
                                   const common::key_addends& addends, std::uint64_t& place,
                                   group_turns& turns);
#if QUV_X86_PATHS
std::size_t decode_straight_avx512(std::span<const std::uint8_t> codes, std::uint8_t* out,
                                   const common::key_addends& addends, std::uint64_t& place,
                                   group_turns& turns);
#endif

}  // namespace homosub::decoding
