#pragma once

// Who owns each code: the decoder's side of the substitution table, shared
// by its kernels and its search.

#include <array>
#include <cstddef>
#include <cstdint>

#include <span>

#include "common/cpu_features.hpp"
#include "common/key_addends.hpp"
#include "homosub/substitution.hpp"

namespace homosub {

// Where each homophone group stands: the turn of its next code.
using group_turns = std::array<std::uint8_t, group_count>;

}  // namespace homosub

namespace homosub::decoding {

inline constexpr std::uint8_t no_group = 0xFF;

// Where a single's (and an unowned code's) turn is kept: a slot beside the
// groups' that always holds 0, so that every code is checked alike.
inline constexpr std::uint8_t no_group_slot = group_count;

struct code_owner {
  bool owned = false;
  std::uint8_t value = 0;         // the character
  std::uint8_t group = no_group;  // its counter, for a group code
  std::uint8_t turn = 0;          // the code's place in its group
  std::uint8_t group_size = 1;
  std::uint8_t slot = no_group_slot;  // the group, or the slot of no group
  std::uint8_t next_turn = 0;         // the group's turn after this code
};

// From the table's owners of each code, what the decoder checks it by.
constexpr std::array<code_owner, 256> make_code_owners() {
  std::array<code_owner, 256> owners{};
  for (std::size_t code = 0; code < owners.size(); ++code) {
    const homosub::code_owner& owner = homosub::code_owners[code];
    if (!owner.owned) {
      continue;
    }
    const substitution_entry& entry = substitution_table[owner.value];
    if (entry.kind == entry_kind::single) {
      owners[code] = {true, owner.value, no_group, 0, 1, no_group_slot, 0};
      continue;
    }
    const auto group = static_cast<std::uint8_t>(entry.counter);
    const auto turn = static_cast<std::uint8_t>(owner.rotation);
    owners[code] = {true,
                    owner.value,
                    group,
                    turn,
                    static_cast<std::uint8_t>(entry.group_size),
                    group,
                    static_cast<std::uint8_t>((turn + 1) % entry.group_size)};
  }
  return owners;
}

inline constexpr std::array<code_owner, 256> code_owners = make_code_owners();

}  // namespace homosub::decoding

// The decoder's kernels, one namespace for each instruction set: each
// decodes codes while they decode straight and returns how many it took.
// The scalar kernel stops at the first code that fails; a vector kernel may
// stop earlier, and the decoder goes on from there with the scalar one.
namespace homosub::scalar {
std::size_t decode_straight(std::span<const std::uint8_t> codes, std::uint8_t* out,
                            const common::key_addends& addends, std::uint64_t& place,
                            group_turns& turns);
}  // namespace homosub::scalar

#ifdef QUV_HAS_AVX512
namespace homosub::avx512 {
std::size_t decode_straight(std::span<const std::uint8_t> codes, std::uint8_t* out,
                            const common::key_addends& addends, std::uint64_t& place,
                            group_turns& turns);
}  // namespace homosub::avx512
#endif
