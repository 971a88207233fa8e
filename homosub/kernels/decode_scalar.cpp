// The decoder's scalar kernel: one code at a time, any processor; it stops
// at the first code that does not decode.
#include <algorithm>

#include "homosub/code_owners.hpp"

namespace homosub::scalar {

using decoding::code_owner;
using decoding::code_owners;

// Every code is checked alike, single or group, so that text, half of it
// group characters, takes no branch but the one that ends the run.
std::size_t decode_straight(std::span<const std::uint8_t> codes, std::uint8_t* out,
                            const common::key_addends& addends, std::uint64_t& place,
                            group_turns& turns) {
  std::array<std::uint8_t, group_count + 1> slots{};
  std::copy(turns.begin(), turns.end(), slots.begin());
  std::size_t done = 0;
  bool stopped = false;
  while (done < codes.size() && !stopped) {
    const std::size_t stretch = std::min(codes.size() - done, common::key_addends::max_stretch);
    const std::uint8_t* const addend = addends.at(place);
    std::size_t i = 0;
    for (; i < stretch; ++i) {
      const code_owner& owner = code_owners[static_cast<std::uint8_t>(codes[done + i] + addend[i])];
      std::uint8_t& turn = slots[owner.slot];
      if (!owner.owned || turn != owner.turn) {
        stopped = true;
        break;
      }
      turn = owner.next_turn;
      out[done + i] = owner.value;
    }
    done += i;
    place += i;
  }
  std::copy_n(slots.begin(), group_count, turns.begin());
  return done;
}

}  // namespace homosub::scalar
