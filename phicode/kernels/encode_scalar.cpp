// The coding kernel for any processor: the key pass eight bytes at a time in
// a word.
#include "phicode/kernels/kernels.hpp"

namespace phicode::scalar {

std::size_t code_pairs(block_state& state, const std::uint8_t* in, std::size_t pairs,
                       std::uint8_t* out) {
  for (std::size_t done = 0; done < pairs;) {
    const std::size_t run = pairs - done < run_pairs ? pairs - done : run_pairs;
    std::uint8_t* const blocks = out + 3 * done;
    walk_cycles(state, in + 2 * done, run, blocks);
    add_key_words(state, state.place, blocks, blocks, 3 * run);
    state.place += 3 * run;
    done += run;
  }
  return pairs;
}

}  // namespace phicode::scalar
