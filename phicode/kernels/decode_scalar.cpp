// The decoding kernel for any processor: the key pass eight bytes at a time
// in a word, each half read back by table.
#include "phicode/kernels/kernels.hpp"

namespace phicode::scalar {

unblock_result decode_blocks(block_state& state, const std::uint8_t* in, std::size_t blocks,
                             std::uint8_t* out) {
  std::uint8_t unmixed[3 * run_blocks];
  for (std::size_t done = 0; done < blocks;) {
    const std::size_t n = blocks - done < run_blocks ? blocks - done : run_blocks;
    add_key_words(state, state.place, in + 3 * done, unmixed, 3 * n);
    read_bytes(unmixed, n, out + 2 * done);
    const std::size_t same = check_cycles(state, out + 2 * done, n, unmixed);
    if (same < n) {
      return {done + same, true};
    }
    state.place += 3 * n;
    done += n;
  }
  return {blocks, false};
}

}  // namespace phicode::scalar
