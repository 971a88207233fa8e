/*
 * Checks the encoder from its smallest step up to whole streams. The first tests hold the top-bit
 * flip, the packing of digits into a block and the precomputed cycle tables to hand-worked values
 * and to the rules. The later ones run the coder kernels over fixed and random inputs and compare
 * the bytes with an encoder that follows the rules step by step. The last three concern state: an
 * odd byte waits inside the coder for its partner, so results must not depend on how input is
 * split, and close has to finish what is left.
 */
#include "phicode/encoder.hpp"
#include "phicode/block_layout.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "phicode_test_support.hpp"

namespace {

using phicode::block;
using phicode::block_half;
using phicode::pack_block;
using phicode_test::bytes;
using phicode_test::encode;
using phicode_test::encode_by_rules;
using phicode_test::make_key;
using phicode_test::row_of;

// With this key the mix leaves blocks as they are, so output bytes are the bare packed digits and
// can be read back or worked out by hand.
const common::key_string null_key{};

// The coder looks up representations by the flipped byte, not the byte itself: 0x86 is 134, and
// with bit 7 exchanged it is value 6.
TEST(phicode_block, FlipTopBitExchangesBitSeven) {
  const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
      {0x00, 128}, {0x7F, 255}, {0x80, 0}, {0xFF, 127}, {0x01, 129}, {0x86, 6}, {0x41, 193}};
  for (const auto& [byte, value] : cases) {
    std::int32_t flipped = byte;
    phicode::flip_top_bit(flipped);
    EXPECT_EQ(flipped, value) << "byte " << byte;
  }
}

TEST(phicode_block, PackPutsEachDigitInItsBit) {
  // First half: digits 0 to 7 from bit 7 of byte 0 down, 8 to 11 from bit 7
  // of byte 1 down. Second half mirrored: digits 0 to 7 from bit 0 of byte 2
  // up, 8 to 11 from bit 0 of byte 1 up.
  for (std::int32_t k = 0; k < 12; ++k) {
    // Byte 1 is shared between the halves, so packing one must leave the other's nibble alone. For
    // digit 9 the first half sets 0x80 >> 1 in byte 1 and gives {0x00, 0x4F, 0xFF}; the second
    // sets 1 << 1 and gives {0xFF, 0xF2, 0x00}.
    block first = {0x00, 0x0F, 0xFF};  // the other half already packed, all ones
    pack_block(first, row_of({k}), block_half::first);
    block expected_first = {0x00, 0x0F, 0xFF};
    expected_first[k < 8 ? 0 : 1] |= static_cast<std::uint8_t>(0x80 >> (k % 8));
    EXPECT_EQ(first, expected_first) << "first half, digit " << k;

    block second = {0xFF, 0xF0, 0x00};
    pack_block(second, row_of({k}), block_half::second);
    block expected_second = {0xFF, 0xF0, 0x00};
    expected_second[k < 8 ? 2 : 1] |= static_cast<std::uint8_t>(1 << (k % 8));
    EXPECT_EQ(second, expected_second) << "second half, digit " << k;
  }
}

struct worked_example {
  bytes input;
  bytes output;
};

// Both halves draw on one cycle per value, in input order. A lone 0x41 shows the padding: 193 sets
// 0x22 and 0x90, the completing zero is value 128 at its first row and sets 0x05 and 0x10, which
// makes {0x22, 0x95, 0x10}. Empty input is coded as two zeros, so it equals the output for one or
// two zero bytes.
TEST(phicode_block, WorkedExamplesWithNullKey) {
  // Worked out by hand from the cycles: 128 is {4, 8, 10} then {2, 3, 8, 10};
  // 6 is {1, 4}, {0, 4}, {1, 2, 3}, {0, 2, 3}; 1 is {1}, {0}; 193 is
  // {2, 6, 8, 11}; 194 is {3, 6, 8, 11}.
  const std::vector<worked_example> examples = {
      {{}, {0x08, 0xA5, 0x0C}},
      {{0x00}, {0x08, 0xA5, 0x0C}},
      {{0x00, 0x00}, {0x08, 0xA5, 0x0C}},
      {{0x80, 0x80}, {0x00, 0x00, 0x00}},
      {{0x86, 0x86}, {0x48, 0x00, 0x11}},
      {{0x86, 0x86, 0x86, 0x86}, {0x48, 0x00, 0x11, 0x70, 0x00, 0x0D}},
      {{0x81, 0x81, 0x81, 0x81}, {0x40, 0x00, 0x01, 0x40, 0x00, 0x01}},
      {{0x41}, {0x22, 0x95, 0x10}},
      {{0x41, 0x42}, {0x22, 0x99, 0x48}},
  };
  for (const worked_example& example : examples) {
    EXPECT_EQ(encode_by_rules(example.input, null_key), example.output)
        << "input of " << example.input.size() << " bytes, by the rules";
    for (const auto* kernel : phicode_test::coder_kernels()) {
      EXPECT_EQ(encode(example.input, null_key, 0, kernel), example.output)
          << "input of " << example.input.size() << " bytes, kernel " << kernel->name;
    }
  }
}

// The size is 3 * ceil(n / 2), except that no input still gives one block: 4097 bytes make 2049
// pairs and 6147 bytes.
TEST(phicode_block, ThreeBytesPerPairAndOneBlockForNothing) {
  const std::vector<std::pair<std::size_t, std::size_t>> sizes = {
      {0, 3}, {1, 3}, {2, 3}, {3, 6}, {4, 6}, {5, 9}, {10, 15}, {11, 18}, {4097, 6147}};
  for (const auto& [in, out] : sizes) {
    EXPECT_EQ(encode(bytes(in, 0x5A), make_key({'k', 'e', 'y'})).size(), out) << in << " bytes";
  }
}

// Checks the sums without the cycles: whichever representation a byte got, its weights must add up
// to the byte with bit 7 flipped.
TEST(phicode_block, NullKeyHalvesAddUpToTheirBytes) {
  const std::uint64_t seed = phicode_test::test_seed();
  std::mt19937_64 random(seed);
  const bytes input = phicode_test::random_bytes(random, 3001);
  const bytes output = encode(input, null_key);
  ASSERT_EQ(output.size(), 3 * 1501U);
  for (std::size_t n = 0; n < 1501; ++n) {
    // Read with byte 0 on top, the block is 24 bits: digit k of the first half is bit 23 - k and
    // digit k of the second is bit k, so the two halves mirror each other.
    const std::uint32_t bits = std::uint32_t{output[3 * n]} << 16 |
                               std::uint32_t{output[3 * n + 1]} << 8 | output[3 * n + 2];
    std::int32_t first = 0;
    std::int32_t second = 0;
    for (std::int32_t k = 0; k < 12; ++k) {
      first += static_cast<std::int32_t>(bits >> (23 - k) & 1) * phicode::fib_weights[k];
      second += static_cast<std::int32_t>(bits >> k & 1) * phicode::fib_weights[k];
    }
    // 3001 bytes leave block 1500 with one byte; its second half must decode to the completing
    // zero.
    const std::uint8_t want_second = 2 * n + 1 < input.size() ? input[2 * n + 1] : 0;
    ASSERT_EQ(first ^ 0x80, input[2 * n]) << "block " << n << ", " << phicode_test::seed_note(seed);
    ASSERT_EQ(second ^ 0x80, want_second) << "block " << n << ", " << phicode_test::seed_note(seed);
  }
}

// The tables the kernels follow, against the rules: from each value's start,
// the steps give the packed rows of next_representation in turn and close the
// cycle where the rules do, and each half's bits read back as the byte.
TEST(phicode_block, CycleTablesFollowTheRules) {
  const phicode::cycle_tables& tables = phicode::cycle_tables::get();
  auto rows = std::make_unique<phicode::representation_table>();
  for (std::int32_t value = 0; value < 256; ++value) {
    std::uint32_t place = tables.start(value);
    const std::uint32_t start = place;
    phicode::representation_row first{};
    for (std::int32_t occurrence = 0; occurrence < 24; ++occurrence) {
      // Each call replaces the value's row with the one that follows it, so the table must live
      // across occurrences; the first call starts from an untouched row.
      phicode::next_representation(value, phicode::fib_weights, *rows);
      const phicode::representation_row& row = (*rows)[static_cast<std::size_t>(value)];
      if (occurrence == 0) {
        first = row;
      }
      // The cycle closes exactly where the rules come back to the first row.
      ASSERT_EQ(row == first, place == start) << "value " << value << ", occurrence " << occurrence;
      std::uint32_t next = 0;
      for (const block_half half : {block_half::first, block_half::second}) {
        block packed{};
        pack_block(packed, row, half);
        const phicode::cycle_tables::step step = tables.steps(half)[place];
        // A step holds two things: the packed half in its upper 32 bits, byte 0 lowest, and the
        // place of the value's next representation in its lower 32. Value 6 starts with digits 1
        // and 4, so its first-half word is 0x48.
        const auto word = static_cast<std::uint32_t>(step >> 32);
        EXPECT_EQ(word, std::uint32_t{packed[0]} | std::uint32_t{packed[1]} << 8 |
                            std::uint32_t{packed[2]} << 16)
            << "value " << value << ", occurrence " << occurrence;
        next = static_cast<std::uint32_t>(step);

        const std::uint32_t bits = phicode::bits_of(packed[0], packed[1], packed[2]);
        // The other half is still zero here, but it is cut off all the same, leaving a 12-bit
        // index. Since value is the flipped byte, the table must give back value ^ 0x80.
        const std::uint32_t index = half == block_half::first ? bits >> 12 : bits & 0xFFF;
        EXPECT_EQ(tables.bytes(half)[index], value ^ 0x80) << "value " << value;
      }
      place = next;
    }
  }
}

// Equal pairs are the hard case for a kernel: the second half needs the row after the one the
// first half has just used, within the same block. The odd length of the random input adds a
// completing zero.
TEST(phicode_block, CoderEqualsTheCycleStepByStep) {
  const std::uint64_t seed = phicode_test::test_seed();
  std::mt19937_64 random(seed);
  // Every byte value in turn, every value as an equal pair, and random data.
  bytes in_turn;
  bytes pairs;
  for (int round = 0; round < 12; ++round) {
    for (int value = 0; value < 256; ++value) {
      in_turn.push_back(static_cast<std::uint8_t>(value));
      pairs.push_back(static_cast<std::uint8_t>(value));
      pairs.push_back(static_cast<std::uint8_t>(value));
    }
  }
  const std::vector<bytes> inputs = {in_turn, pairs, phicode_test::random_bytes(random, 100001)};
  for (std::int32_t length = 0; length <= 7; ++length) {
    const common::key_string key = phicode_test::random_key(random, length);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const bytes expected = encode_by_rules(inputs[i], key);
      for (const auto* kernel : phicode_test::coder_kernels()) {
        ASSERT_EQ(encode(inputs[i], key, 0, kernel), expected)
            << kernel->name << ", input " << i << ", key length " << length << ", "
            << phicode_test::seed_note(seed);
      }
    }
  }
}

// Odd pieces cut pairs in two, so every second span starts with a partner for the held byte. 12291
// is exactly three pieces of 4097 and ends on an open pair, while 12290 ends on a whole one; the
// key must also run on across the cuts.
TEST(phicode_block, PiecesEqualOneGo) {
  const std::uint64_t seed = phicode_test::test_seed();
  std::mt19937_64 random(seed);
  const common::key_string key = phicode_test::random_key(random, 7);
  for (const std::size_t size : {std::size_t{12291}, std::size_t{12290}}) {
    const bytes input = phicode_test::random_bytes(random, size);
    const bytes whole = encode(input, key);
    for (const auto* kernel : phicode_test::coder_kernels()) {
      for (const std::size_t piece : {1, 2, 3, 7, 4096, 4097}) {
        EXPECT_EQ(encode(input, key, piece, kernel), whole)
            << kernel->name << ", pieces of " << piece << ", " << size << " bytes, "
            << phicode_test::seed_note(seed);
      }
    }
  }
}

// Sizes from 0 to 9 mix empty spans, held bytes and short runs of blocks. The coder may scribble
// between what it reports as written and its bound, but not beyond the bound.
TEST(phicode_block, SpansOfAnySizeStayWithinTheirBound) {
  const std::uint64_t seed = phicode_test::test_seed();
  std::mt19937_64 random(seed);
  const common::key_string key = phicode_test::random_key(random, 5);
  const bytes input = phicode_test::random_bytes(random, 20000);
  // Plain only in the sense of unsplit: this is the keyed output by the rules, which every random
  // split must reproduce.
  const bytes plain = encode_by_rules(input, key);
  std::uniform_int_distribution<std::size_t> piece(0, 9);
  for (const auto* kernel : phicode_test::coder_kernels()) {
    phicode::block_coder coder(key, *kernel);
    bytes out;
    for (std::size_t done = 0; done < input.size();) {
      const std::size_t size = std::min(piece(random), input.size() - done);
      // Bytes past the bound are poisoned to show an overrun.
      bytes room(coder.code_bound(size) + 8, 0xEE);
      const std::size_t written = coder.code({input.data() + done, size}, room.data());
      ASSERT_LE(written, coder.code_bound(size)) << phicode_test::seed_note(seed);
      // Only whole blocks come out; a byte without its partner stays in the coder and adds nothing
      // to the count.
      ASSERT_EQ(written % 3, 0U);
      for (std::size_t i = coder.code_bound(size); i < room.size(); ++i) {
        ASSERT_EQ(room[i], 0xEE) << phicode_test::seed_note(seed);
      }
      out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(written));
      done += size;
    }
    bytes tail(coder.close_bound());
    // close runs while the arguments are evaluated, so tail is filled before insert copies from
    // it.
    out.insert(out.end(), tail.begin(),
               tail.begin() + static_cast<std::ptrdiff_t>(coder.close(tail.data())));
    EXPECT_EQ(out, plain) << kernel->name << ", " << phicode_test::seed_note(seed);
  }
}

// Three states at close: nothing coded yet gives the one block for empty input, a finished pair
// gives nothing more, and a second close writes nothing.
TEST(phicode_block, CloseCompletesOnlyAnOpenPair) {
  std::uint8_t out[8] = {};
  {
    phicode::block_coder coder(null_key);
    EXPECT_EQ(coder.code({}, out), 0U);  // an empty span is not input
    ASSERT_EQ(coder.close(out), 3U);
    EXPECT_EQ(bytes(out, out + 3), (bytes{0x08, 0xA5, 0x0C}));
    EXPECT_EQ(coder.close(out), 0U);
  }
  {
    phicode::block_coder coder(null_key);
    const bytes pair = {0x86, 0x86};
    EXPECT_EQ(coder.code(pair, out), 3U);
    EXPECT_EQ(coder.close(out), 0U);
  }
  {
    // The held byte waits through empty spans and pairs with the next one.
    phicode::block_coder coder(null_key);
    const bytes one = {0x41};
    const bytes two = {0x42};
    EXPECT_EQ(coder.code(one, out), 0U);
    EXPECT_EQ(coder.code({}, out), 0U);
    ASSERT_EQ(coder.code(two, out), 3U);
    EXPECT_EQ(bytes(out, out + 3), (bytes{0x22, 0x99, 0x48}));
    EXPECT_EQ(coder.close(out), 0U);
  }
}

}  // namespace
