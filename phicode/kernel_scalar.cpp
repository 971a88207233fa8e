// The kernels for any processor: the key pass eight bytes at a time in a
// word.
#include <array>

#include "phicode/kernels.hpp"

namespace phicode {

void code_pairs_scalar(block_state& state, const std::uint8_t* in, std::size_t pairs,
                       std::uint8_t* out) {
  // 5000 pairs go in runs of 2048, 2048 and 904. The byte the walk may write past a run is
  // overwritten by the next run's first block.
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
  std::array<std::uint8_t, 3 * look_up_blocks> unmixed;
  std::array<std::uint32_t, 2 * look_up_blocks> readings;
  for (std::size_t done = 0; done < blocks;) {
    const std::size_t n = blocks - done < look_up_blocks ? blocks - done : look_up_blocks;
    // The key comes off into a buffer, leaving the input as it was.
    add_key_words(state.addends, state.place, in + 3 * done, unmixed.data(), 3 * n);
    look_up(unmixed.data(), n, readings.data());
    const std::size_t halves = check(state.position.data(), readings.data(), 2 * n, out + 2 * done);
    // Two halves make a block, so a stop after 5 good halves means 2 good blocks, and the third is
    // the one that fails.
    if (halves < 2 * n) {
      return done + halves / 2;
    }
    // Moved on only once the whole stretch has passed, three encoded bytes for each block.
    state.place += 3 * n;
    done += n;
  }
  return blocks;
}

}  // namespace phicode
