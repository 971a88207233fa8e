// The kernels for any processor: the key pass eight bytes at a time in a
// word.
#include <array>

#include "phicode/kernels.hpp"

namespace phicode {

void code_pairs_scalar(block_state& state, const std::uint8_t* in, std::size_t pairs,
                       std::uint8_t* out) {
  for (std::size_t done = 0; done < pairs;) {
    const std::size_t run = pairs - done < run_pairs ? pairs - done : run_pairs;
    std::uint8_t* const blocks = out + 3 * done;
    walk_cycles(state.position.data(), in + 2 * done, run, blocks);
    add_key_words(state.addends, state.place, blocks, blocks, 3 * run);
    state.place += 3 * run;
    done += run;
  }
}

std::size_t decode_blocks_scalar(unblock_state& state, const std::uint8_t* in, std::size_t blocks,
                                 std::uint8_t* out) {
  std::array<std::uint8_t, 3 * run_blocks> unmixed;
  std::array<std::uint8_t, 3 * run_blocks + 1> recoded;
  for (std::size_t done = 0; done < blocks;) {
    const std::size_t n = blocks - done < run_blocks ? blocks - done : run_blocks;
    add_key_words(state.addends, state.place, in + 3 * done, unmixed.data(), 3 * n);
    read_bytes(unmixed.data(), n, out + 2 * done);
    walk_cycles(state.position.data(), out + 2 * done, n, recoded.data());
    const std::size_t same = same_blocks(unmixed.data(), recoded.data(), n);
    if (same < n) {
      return done + same;
    }
    state.place += 3 * n;
    done += n;
  }
  return blocks;
}

}  // namespace phicode
