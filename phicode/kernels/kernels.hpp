#pragma once

// The kernels of the coder and of the decoder, one file per instruction set
// and direction (encode_scalar.cpp, decode_avx2.cpp, ...), each set's
// kernels in a namespace of their own, one signature for each direction.
// A coding kernel walks the cycles over a run of pairs, storing every block
// as it goes, then adds the key over the run while its blocks are still in
// the first-level cache. A decoding kernel takes the key off a run of
// blocks, reads each half as the byte its digits add up to, codes those
// bytes again by the same walk and compares: the first block that does not
// come back is the first that does not decode, for the values were in step
// up to it. The kernels differ in how wide the key pass and the reading are.
//
// A kernel codes as far as it can and says how far; the coder finishes the
// rest with the scalar kernel, which always goes to the end.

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

enum class direction { encode, decode };

// What a coder or a decoder carries from span to span.
struct block_state {
  // Starts every value at the first representation of its cycle; a decoder's
  // addends take the key off where the coder's put it on.
  block_state(const common::key_string& key, direction way);

  // Where each value stands in its cycle (a place in cycle_tables' steps), by
  // the input byte that gives the value, which saves the flip in the hot loop.
  std::array<std::uint32_t, value_count> position{};
  common::key_addends addends;
  std::uint64_t place = 0;  // output bytes written, or encoded bytes read, so far
};

// Codes whole pairs of `in`, up to `pairs` of them, into three bytes each at
// `out`, and may write one byte past them; returns how many it coded.
using block_kernel_fn = std::size_t(block_state& state, const std::uint8_t* in, std::size_t pairs,
                                    std::uint8_t* out);

// How far a decoding kernel went: the blocks it decoded, and whether it
// stopped at the block after them because that one does not decode.
struct unblock_result {
  std::size_t blocks = 0;
  bool bad = false;
};

// Decodes whole blocks of `in`, up to `blocks` of them, into two bytes each
// at `out`.
using unblock_kernel_fn = unblock_result(block_state& state, const std::uint8_t* in,
                                         std::size_t blocks, std::uint8_t* out);

namespace scalar {
// The scalar kernels go to the end (or to the bad block).
block_kernel_fn code_pairs;
unblock_kernel_fn decode_blocks;
}  // namespace scalar

#ifdef QUV_HAS_AVX2
namespace avx2 {
// Whole runs of 32 pairs or blocks: 96 bytes, three vectors.
block_kernel_fn code_pairs;
unblock_kernel_fn decode_blocks;
}  // namespace avx2
#endif

// What every kernel shares, compiled for any processor and called, never
// inlined, from the vector kernels.

// Stores each pair's block, unmixed, moving each value on along its cycle;
// may write one byte past the last block.
void walk_cycles(block_state& state, const std::uint8_t* in, std::size_t pairs, std::uint8_t* out);

// The bytes that the halves of `blocks` unmixed blocks add up to, two a
// block.
void read_bytes(const std::uint8_t* in, std::size_t blocks, std::uint8_t* out);

// Walks `pairs` pairs of `in` as walk_cycles does, comparing each block with
// the one at `coded` in place of storing it; returns how many are the same
// before the first that is not.
std::size_t check_cycles(block_state& state, const std::uint8_t* in, std::size_t pairs,
                         const std::uint8_t* coded);

// The state's addends from `place` on, common::key_addends::max_stretch of
// them in a row; none (a null pointer) under a null key, which adds nothing.
const std::uint8_t* addends_from(const block_state& state, std::uint64_t place);

// to[i] = from[i] + the addend of place + i, for i below n, eight bytes at a
// time in a word; `to` may be `from`.
void add_key_words(const block_state& state, std::uint64_t place, const std::uint8_t* from,
                   std::uint8_t* to, std::size_t n);

}  // namespace phicode
