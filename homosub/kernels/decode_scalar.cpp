// The decoder's scalar kernel: one code at a time, any processor; it stops
// at the first code that does not decode.
#include "homosub/kernels/kernels.hpp"

namespace homosub::scalar {

// Every code is checked alike, single or group, so that text, half of it
// group characters, takes no branch but the one that ends the run.
std::size_t decode(const std::uint8_t* codes, std::size_t n, std::uint8_t* out, const key_row& key,
                   std::uint64_t& place, group_turns& turns) {
  std::uint8_t slots[group_count + 1] = {};
  for (std::size_t g = 0; g < turns.size(); ++g) {
    slots[g] = turns[g];
  }
  std::size_t done = 0;
  bool stopped = false;
  while (done < n && !stopped) {
    const std::size_t stretch = common::least(n - done, common::key_addends::max_stretch);
    const std::uint8_t* const addend = key.addends + place % key.period;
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
  for (std::size_t g = 0; g < turns.size(); ++g) {
    turns[g] = slots[g];
  }
  return done;
}

}  // namespace homosub::scalar
