// The coding kernel with the key pass 32 bytes at a time. Compiled with
// -mavx2 alone; it calls nothing from a header but what is compiled with it
// (key_avx2.hpp) and the shared walk, so that no AVX2 copy of shared code
// can stand in for the one that every processor runs.
#include "phicode/kernels/key_avx2.hpp"

namespace phicode::avx2 {
namespace {

// Pairs in whole vectors of their blocks: 32 pairs give 96 bytes.
constexpr std::size_t pair_grain = 32;

}  // namespace

std::size_t code_pairs(block_state& state, const std::uint8_t* in, std::size_t pairs,
                       std::uint8_t* out) {
  const std::size_t whole = pairs / pair_grain * pair_grain;
  for (std::size_t done = 0; done < whole;) {
    const std::size_t run = whole - done < run_pairs ? whole - done : run_pairs;
    std::uint8_t* const blocks = out + 3 * done;
    walk_cycles(state, in + 2 * done, run, blocks);
    if (addends_from(state, state.place) != nullptr) {
      add_key(state, state.place, blocks, blocks, 3 * run);
    }
    state.place += 3 * run;
    done += run;
  }
  return whole;
}

}  // namespace phicode::avx2
