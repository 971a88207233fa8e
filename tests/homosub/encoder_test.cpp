/*
 * Checks the encoder against hand-worked codes built from the substitution table, against the
 * byte-by-byte reference, and against its own result for the whole input. An input byte's offset
 * picks both the key byte (offset modulo key length) and the sign: even offsets add it, odd ones
 * subtract it. A dropped byte gives no code but still uses up an offset, so tests also cut input
 * into calls to see offsets and rotation counters carried over.
 */
#include "homosub/encoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "homosub_test_support.hpp"

namespace {

using homosub::substitution_table;
using homosub_test::bytes;
using homosub_test::encode;
using homosub_test::make_key;
using homosub_test::to_bytes;

// The cast comes before the lookup because plain char may be signed and a negative value must not
// become an index. Characters that rotate through several codes go through first_of instead.
std::uint8_t code_of(char character) {
  return substitution_table[static_cast<std::uint8_t>(character)].code;
}

std::uint8_t first_of(char character) {
  return substitution_table[static_cast<std::uint8_t>(character)].first_code;
}

// Wraps modulo 256: 0xF0 plus 0x40 is 0x130, kept as 0x30.
std::uint8_t plus(std::uint8_t code, std::uint8_t key_code) {
  return static_cast<std::uint8_t>(code + key_code);
}

// Wraps the other way: 0x10 minus 0x40 gives 0xD0.
std::uint8_t minus(std::uint8_t code, std::uint8_t key_code) {
  return static_cast<std::uint8_t>(code - key_code);
}

// Three distinct bytes show a wrong key index, and the odd length puts index and sign out of step:
// offsets 0 to 5 take +0x11, -0x22, +0x33, -0x11, +0x22, -0x33.
const common::key_string three = make_key({0x11, 0x22, 0x33});

TEST(homosub_coder, NothingToWriteWritesNothing) {
  homosub::encoder coder(three);
  EXPECT_EQ(coder.code({}, nullptr), 0U);

  bytes dropped;
  for (int value = 0; value < 256; ++value) {
    if (homosub_test::is_dropped(static_cast<std::uint8_t>(value))) {
      dropped.push_back(static_cast<std::uint8_t>(value));
    }
  }
  // Kept are 0x00 to 0x5A (91 values) and a to z (26), so 256 - 117 = 139 are dropped; the offset
  // worked out below rests on this count.
  ASSERT_EQ(dropped.size(), 139U);
  bytes out(coder.code_bound(dropped.size()));
  EXPECT_EQ(coder.code(dropped, out.data()), 0U);
  EXPECT_EQ(coder.close_bound(), 0U);
  EXPECT_EQ(coder.close(out.data()), 0U);

  // The dropped bytes used up offsets 0 to 138: offset 139 = 1 mod 3, odd.
  const bytes digit = to_bytes("7");
  ASSERT_EQ(coder.code(digit, out.data()), 1U);
  EXPECT_EQ(out[0], minus(code_of('7'), 0x22));
}

TEST(homosub_coder, CodesWithTheKeyOfEachInputPlace) {
  struct example {
    const char* name;
    common::key_string key;
    bytes input;
    bytes expected;
  };
  const common::key_string one = make_key({0x40});
  const common::key_string two = make_key({0x40, 0x05});
  // Literals are split after \x80 because a hex escape would take the following digit into itself.
  // In the last example the sixth a, at odd offset 5, is back at the first code: a has five codes.
  const std::vector<example> examples = {
      {"CR LF, null key", {}, to_bytes("\r\n"), {code_of('\r'), code_of('\n')}},
      {"CR LF, key of two",
       two,
       to_bytes("\r\n"),
       {plus(code_of('\r'), 0x40), minus(code_of('\n'), 0x05)}},
      {"dropped byte at offset 1, key of one",
       one,
       to_bytes("0\x80"
                "1"),
       {plus(code_of('0'), 0x40), plus(code_of('1'), 0x40)}},
      {"dropped byte at offset 1, key of three",
       three,
       to_bytes("0\x80"
                "1"),
       {plus(code_of('0'), 0x11), plus(code_of('1'), 0x33)}},
      {"dropped bytes at offsets 1 to 3, key of three",
       three,
       to_bytes("0[_{1"),
       {plus(code_of('0'), 0x11), plus(code_of('1'), 0x22)}},
      {"last bytes dropped",
       two,
       to_bytes("09\xFF\xFE~"),
       {plus(code_of('0'), 0x40), minus(code_of('9'), 0x05)}},
      // Counters move for their own character only: neither a dropped byte
      // nor the other case nor another group's character moves them.
      {"rotation across dropped bytes and cases",
       {},
       to_bytes("e\x80"
                "eE]e t"),
       {first_of('e'), static_cast<std::uint8_t>(first_of('e') + 1), first_of('E'),
        static_cast<std::uint8_t>(first_of('e') + 2), first_of(' '), first_of('t')}},
      {"rotation under a key of one",
       one,
       to_bytes("aaaaaa"),
       {plus(first_of('a'), 0x40), minus(static_cast<std::uint8_t>(first_of('a') + 1), 0x40),
        plus(static_cast<std::uint8_t>(first_of('a') + 2), 0x40),
        minus(static_cast<std::uint8_t>(first_of('a') + 3), 0x40),
        plus(static_cast<std::uint8_t>(first_of('a') + 4), 0x40), minus(first_of('a'), 0x40)}},
  };
  for (const example& e : examples) {
    EXPECT_EQ(encode(e.key, e.input), e.expected) << e.name;
    // With one byte per call, a call whose byte is dropped writes nothing but must still move the
    // offset on.
    EXPECT_EQ(encode(e.key, e.input, 1), e.expected) << e.name << ", one byte per call";
  }
}

// The table-driven loop against substitute_byte and mix_key_byte taken one
// byte at a time, for every key length.
TEST(homosub_coder, EqualsCodingByteByByte) {
  const std::uint64_t seed = homosub_test::test_seed();
  SCOPED_TRACE(homosub_test::seed_note(seed));
  std::mt19937_64 random(seed);
  for (std::int32_t length = 0; length <= std::int32_t{common::key_string::max_length}; ++length) {
    const common::key_string key = homosub_test::random_key(random, length);
    SCOPED_TRACE("key length " + std::to_string(length));
    const bytes noise = homosub_test::random_bytes(random, 50000);
    EXPECT_EQ(encode(key, noise), homosub_test::encode_by_cycles(key, noise));
    const bytes text = homosub_test::random_text(random, 50000, true);
    EXPECT_EQ(encode(key, text), homosub_test::encode_by_cycles(key, text));
  }
}

TEST(homosub_coder, PiecesEqualOneGo) {
  const std::uint64_t seed = homosub_test::test_seed();
  SCOPED_TRACE(homosub_test::seed_note(seed));
  std::mt19937_64 random(seed);
  bytes input = homosub_test::random_text(random, 12000, true);
  const bytes noise = homosub_test::random_bytes(random, 12000);
  input.insert(input.end(), noise.begin(), noise.end());
  for (const std::int32_t length : {0, 1, 2, 5, 6, 7}) {
    const common::key_string key = homosub_test::random_key(random, length);
    const bytes whole = encode(key, input);
    // One code per kept byte; this ties the baseline to the input before pieces are compared with
    // it.
    EXPECT_EQ(whole.size(), homosub_test::kept_bytes(input).size());
    // Pieces of 3 under a key of two start the second call at offset 3, with key byte 1 and a
    // subtraction, so a restarted offset would show.
    for (const std::size_t piece : {1U, 2U, 3U, 7U, 13U, 223U, 224U, 225U, 4096U, 4097U}) {
      EXPECT_EQ(encode(key, input, piece), whole)
          << "key length " << length << ", pieces of " << piece;
    }
  }
}

}  // namespace
