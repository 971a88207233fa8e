#pragma once

// The kernels of the coder and of the decoder, one file per instruction set
// (kernel_scalar.cpp, kernel_avx2.cpp), one signature for each direction.
// A coding kernel walks the cycles over a run of pairs, storing every block
// as it goes, then adds the key over the run while its blocks are still in
// the first-level cache; a decoding kernel takes the key off a run of blocks
// first, then reads them back through the cycles. The kernels differ only in
// how wide the key pass is.

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/cpu_features.hpp"
#include "common/key_addends.hpp"
#include "common/key_string.hpp"
#include "phicode/representation_table.hpp"

namespace phicode {

// Pairs walked before their key is added: 6 KiB of blocks.
inline constexpr std::size_t run_pairs = 2048;

// What a coder carries from span to span.
struct block_state {
  explicit block_state(const common::key_string& key);

  // Where each value stands in its cycle (a place in cycle_tables' steps), by
  // the input byte that gives the value, which saves the flip in the hot loop.
  std::array<std::uint32_t, value_count> position{};
  // Output bytes 0 and 2 of a block take their code, byte 1 its negative.
  common::key_addends addends;
  std::uint64_t place = 0;  // output bytes written so far
};

// Codes `pairs` whole pairs of `in` into 3 * pairs bytes at `out`, and may
// write one byte past them.
using block_kernel_fn = void(block_state& state, const std::uint8_t* in, std::size_t pairs,
                             std::uint8_t* out);

void code_pairs_scalar(block_state& state, const std::uint8_t* in, std::size_t pairs,
                       std::uint8_t* out);
#if QUV_X86_PATHS
void code_pairs_avx2(block_state& state, const std::uint8_t* in, std::size_t pairs,
                     std::uint8_t* out);
#endif

// What a decoder carries from span to span.
struct unblock_state {
  explicit unblock_state(const common::key_string& key);

  // The place in cycle_tables each value's next representation must have, by
  // the byte it decodes to.
  std::array<std::uint16_t, value_count> position{};
  // The coder's addends negated: bytes 0 and 2 of a block lose their code,
  // byte 1 gets it back.
  common::key_addends addends;
  std::uint64_t place = 0;  // encoded bytes read so far
};

// Decodes up to `blocks` whole blocks of `in` into two bytes each at `out`;
// returns how many decoded, fewer than `blocks` where the block after them
// does not.
using unblock_kernel_fn = std::size_t(unblock_state& state, const std::uint8_t* in,
                                      std::size_t blocks, std::uint8_t* out);

std::size_t decode_blocks_scalar(unblock_state& state, const std::uint8_t* in, std::size_t blocks,
                                 std::uint8_t* out);
#if QUV_X86_PATHS
std::size_t decode_blocks_avx2(unblock_state& state, const std::uint8_t* in, std::size_t blocks,
                               std::uint8_t* out);
#endif

// What every kernel shares, compiled for any processor.

// Stores each pair's block, unmixed, moving each value on along its cycle;
// may write one byte past the last block.
void walk_cycles(std::uint32_t* position, const std::uint8_t* in, std::size_t pairs,
                 std::uint8_t* out);

// Decoding takes two passes over a stretch of blocks: the table lookups
// first, all independent of each other, then the checks, which then find
// each value's place at once instead of waiting on one lookup after another.
inline constexpr std::size_t look_up_blocks = 512;

// What each half of `blocks` unmixed blocks reads as (cycle_tables'
// readings), the first half first.
void look_up(const std::uint8_t* in, std::size_t blocks, std::uint32_t* readings);

// Writes each half's byte and moves its value on, as long as each is the
// representation that value must have next; returns how many halves were.
std::size_t check(std::uint16_t* position, const std::uint32_t* readings, std::size_t halves,
                  std::uint8_t* out);

// to[i] = from[i] + the addend of place + i, for i below n, eight bytes at a
// time in a word; `to` may be `from`.
void add_key_words(const common::key_addends& addends, std::uint64_t place,
                   const std::uint8_t* from, std::uint8_t* to, std::size_t n);

}  // namespace phicode
