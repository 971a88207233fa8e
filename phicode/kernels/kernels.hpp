#pragma once

// The kernels of the coder and of the decoder, one file per instruction set
// (kernel_scalar.cpp, kernel_avx2.cpp), one signature for each direction.
// A coding kernel walks the cycles over a run of pairs, storing every block
// as it goes, then adds the key over the run while its blocks are still in
// the first-level cache. A decoding kernel takes the key off a run of
// blocks, reads each half as the byte its digits add up to, codes those
// bytes again by the same walk and compares: the first block that does not
// come back is the first that does not decode, for the values were in step
// up to it. The kernels differ only in how wide the key pass is.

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
// Blocks a decoder reads before it codes them again: fewer, since the block,
// its bytes and their coding must all stay in the first-level cache beside
// the tables.
inline constexpr std::size_t run_blocks = 512;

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

  // Where each value stands in its cycle, by its byte, as the coder keeps it.
  std::array<std::uint32_t, value_count> position{};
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

// The bytes that the halves of `blocks` unmixed blocks add up to, two a
// block.
void read_bytes(const std::uint8_t* in, std::size_t blocks, std::uint8_t* out);

// How many of `blocks` blocks at `coded` and `recoded` are the same before
// the first that is not.
std::size_t same_blocks(const std::uint8_t* coded, const std::uint8_t* recoded, std::size_t blocks);

// to[i] = from[i] + the addend of place + i, for i below n, eight bytes at a
// time in a word; `to` may be `from`.
void add_key_words(const common::key_addends& addends, std::uint64_t place,
                   const std::uint8_t* from, std::uint8_t* to, std::size_t n);

}  // namespace phicode
