// The decoder's scalar kernel: one code at a time, any processor.
#include "homosub/code_owners.hpp"

namespace homosub::decoding {

std::size_t decode_straight_scalar(std::span<const std::uint8_t> codes, std::uint8_t* out,
                                   const common::key_addends& addends, std::uint64_t& place,
                                   group_turns& turns) {
  std::size_t done = 0;
  while (done < codes.size()) {
    const std::size_t stretch = std::min(codes.size() - done, common::key_addends::max_stretch);
    const std::uint8_t* const addend = addends.at(place);
    for (std::size_t i = 0; i < stretch; ++i) {
      const auto unmixed = static_cast<std::uint8_t>(codes[done + i] + addend[i]);
      if (!decode_one(unmixed, turns, out[done + i])) {
        place += i;
        return done + i;
      }
    }
    done += stretch;
    place += stretch;
  }
  return done;
}

}  // namespace homosub::decoding
