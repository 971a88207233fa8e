#include "digitweave/encoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "digitweave/weave_layout.hpp"
#include "tests/digitweave/weave_reference.hpp"
#include "tests/digitweave/weave_test_support.hpp"

namespace {

using digitweave::digit_count;
using digitweave::digit_stream;
using digitweave::encoder;
using digitweave::woven_length;
using digitweave_test::random_bytes;
using digitweave_test::seed_note;
using digitweave_test::test_seed;
using digitweave_test::weave;

using bytes = std::vector<std::uint8_t>;
namespace reference = digitweave_reference;

std::vector<std::uint8_t> all(std::uint8_t digit) {
  return std::vector<std::uint8_t>(digit_count, digit);
}

// The code length of a digit, worked out from the digit itself.
std::uint32_t code_length(std::uint32_t digit) {
  return std::max(1u, static_cast<std::uint32_t>(std::bit_width(digit)));
}

TEST(digitweave_compose_byte, KnownBytes) {
  struct row {
    std::uint8_t lead;
    std::uint32_t digit;
    std::uint8_t value;
  };
  // Worked by hand from the bit layout: bit 7 of lead, code, lead's bits 6..L.
  const row rows[] = {
      {0x43, 4, 0x48},  // 0 100 1000
      {0xA2, 4, 0xC4},  // 1 100 0100
      {0xFF, 0, 0xBF},  // 1 0 111111
      {0xFF, 1, 0xFF},  // 1 1 111111
      {0x7F, 9, 0x4F},  // 0 1001 111
      {0x80, 9, 0xC8},  // 1 1001 000
      {0x00, 3, 0x60},  // 0 11 00000
      {0x5A, 8, 0x45},  // 0 1000 101
      {0x3E, 7, 0x77},  // 0 111 0111: 0x3E's bits 6..3
  };
  for (const row& r : rows) {
    const auto composed = reference::compose_byte(r.lead, r.digit);
    EXPECT_EQ(composed.value, r.value) << "lead " << int{r.lead} << " digit " << r.digit;
    EXPECT_EQ(composed.length, code_length(r.digit));
    EXPECT_EQ(digitweave::layout::compose(r.lead, digitweave::layout::digit_places[r.digit]),
              r.value)
        << "layout, lead " << int{r.lead} << " digit " << r.digit;
  }
}

// The product's compose and data_of, which every kernel's tables come from,
// bit by bit against the layout for every byte and digit.
TEST(digitweave_compose_byte, PlacesLeadBitsAroundTheCodeForEveryByteAndDigit) {
  for (std::uint32_t digit = 0; digit < 10; ++digit) {
    const std::uint32_t length = code_length(digit);
    const digitweave::layout::place& place = digitweave::layout::digit_places[digit];
    EXPECT_EQ(place.width, 8 - length);
    for (std::uint32_t lead = 0; lead < 256; ++lead) {
      const std::uint8_t value =
          digitweave::layout::compose(static_cast<std::uint8_t>(lead), place);
      ASSERT_EQ(value, reference::compose_byte(static_cast<std::uint8_t>(lead), digit).value);
      for (std::int32_t bit = 7; bit >= 0; --bit) {
        std::uint32_t expected = 0;
        if (bit == 7) {
          expected = (lead >> 7) & 1;
        } else if (bit > 6 - static_cast<std::int32_t>(length)) {
          expected = (digit >> (bit - (7 - static_cast<std::int32_t>(length)))) & 1;
        } else {
          expected = (lead >> (bit + static_cast<std::int32_t>(length))) & 1;
        }
        ASSERT_EQ((value >> bit) & 1u, expected)
            << "lead " << lead << " digit " << digit << " bit " << bit;
      }
      // The data bits read back are lead's top 8 - L bits.
      ASSERT_EQ(digitweave::layout::data_of(value, place), lead >> length)
          << "lead " << lead << " digit " << digit;
    }
  }
}

// The reference, held to the worked examples: every digit 4 (or 8), whose
// streams only the reference takes.
TEST(digitweave_weave, WorkedExamples) {
  struct row {
    const char* name;
    std::uint8_t digit;  // every digit of the stream
    bytes input;
    bytes output;
    std::size_t by_cycles;  // the rest are closing bytes
  };
  const row rows[] = {
      {"three bytes, one closing byte", 4, {0x48, 0x69, 0x21}, {0x48, 0x4D, 0xC7, 0x41, 0xC8}, 4},
      {"two closing bytes", 4, {0xA7, 0x3C}, {0xC4, 0x49, 0x40, 0xC0}, 2},
      {"f equal to 8, full closing byte", 8, {0x5A, 0xC3}, {0x45, 0x45, 0xC4, 0xC0}, 3},
      {"empty input", 4, {}, {}, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto woven = reference::weave(r.input, all(r.digit));
    EXPECT_EQ(woven.out, r.output);
    EXPECT_EQ(woven.by_cycles, r.by_cycles);
    // A stream of one digit repeats it just the same.
    const std::uint8_t one[] = {r.digit};
    EXPECT_EQ(reference::weave(r.input, one).out, r.output);
    EXPECT_EQ(reference::unweave(r.output, one).out, r.input);
  }
}

// The digits of pi, hand-checked for the first bytes: 0x48 0x69 is tweaked
// to 0x43 0x6E, 01000011 01101110; digit 3 (11) takes 0 and 10000, digit 1
// (1) takes 1 and 101101, digit 4 (100) takes 1 and 10, then two fill bits.
TEST(digitweave_weave, KnownBytesOfPi) {
  const bytes input = {0x48, 0x69};
  const bytes expected = {0x70, 0xED, 0xC8};
  EXPECT_EQ(weave(input), expected);
  EXPECT_EQ(reference::weave(input).out, expected);
}

TEST(digitweave_weave, TheCoderGivesTheReferenceBytes) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 rng(seed);
  for (const std::size_t n : {1, 2, 3, 8, 9, 15, 16, 17, 100, 485, 486, 626, 627, 970, 5000}) {
    const bytes input = random_bytes(rng, n);
    ASSERT_EQ(weave(input), reference::weave(input).out) << "n " << n;
  }
}

TEST(digitweave_weave, OutputLengthIsTheLeastThatHoldsTheDataBits) {
  for (const std::uint64_t n : {0, 1, 2, 3, 100, 358, 359, 485, 626, 627, 1000, 4096, 100000}) {
    SCOPED_TRACE("n " + std::to_string(n));
    const std::uint64_t length = reference::woven_length(n);
    EXPECT_EQ(woven_length(n), length);
    EXPECT_EQ(weave(bytes(n, 0x5C)).size(), length);
  }
  // Every input of up to 358 bytes fits the 716 digits, and none past 626.
  EXPECT_LE(woven_length(358), 716u);
  EXPECT_GT(woven_length(627), 716u);

  struct row {
    std::uint8_t digit;
    std::uint64_t n;
    std::uint64_t length;
  };
  // One-bit codes leave 7 data bits a byte (ceil(8n / 7)), four-bit codes 4 (2n).
  const row rows[] = {{0, 1, 2},     {1, 7, 8},     {0, 626, 716}, {1, 627, 717}, {8, 1, 2},
                      {9, 358, 716}, {8, 359, 718}, {4, 5, 8},     {3, 3, 4},     {0, 0, 0}};
  for (const row& r : rows) {
    const auto digits = all(r.digit);
    EXPECT_EQ(reference::woven_length(r.n, digits), r.length) << "digit " << int{r.digit};
    EXPECT_EQ(reference::weave(bytes(r.n, 0xA5), digits).out.size(), r.length)
        << "digit " << int{r.digit} << " n " << r.n;
  }
  // One byte always gives two, whatever the first two digits.
  for (std::uint8_t first = 0; first < 10; ++first) {
    for (std::uint8_t second = 0; second < 10; ++second) {
      const std::uint8_t digits[] = {first, second};
      EXPECT_EQ(reference::weave(bytes{0x9D}, digits).out.size(), 2u)
          << int{first} << ", " << int{second};
    }
  }
}

TEST(digitweave_woven_length, IsExactForInputsPastFourGigabytes) {
  // Data bits of one pass of the stream, from the digits of pi themselves.
  std::uint64_t pass_bits = 0;
  for (const std::uint8_t digit : digit_stream) {
    pass_bits += 8 - code_length(digit);
  }
  ASSERT_EQ(pass_bits % 8, 0u) << "the checks below assume whole bytes a pass";
  const std::uint64_t pass_bytes = pass_bits / 8;
  for (const std::uint64_t passes :
       {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{1} << 20, (std::uint64_t{1} << 33) + 7}) {
    for (const std::uint64_t rest :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{200}, pass_bytes - 1}) {
      const std::uint64_t n = passes * pass_bytes + rest;
      EXPECT_EQ(woven_length(n), passes * digit_count + reference::woven_length(rest)) << "n " << n;
    }
  }
}

TEST(digitweave_weave, DigitStreamStartsOverAfter716Bytes) {
  std::mt19937_64 rng(716);
  const bytes woven = weave(random_bytes(rng, 1500));
  ASSERT_GT(woven.size(), 3u * digit_count);
  for (std::size_t k = 0; k < woven.size(); ++k) {
    const std::uint32_t digit = digit_stream[k % digit_count];
    const std::uint32_t length = code_length(digit);
    ASSERT_EQ((woven[k] >> (7 - length)) & ((1u << length) - 1), digit) << "output byte " << k;
  }
  // Byte 716 carries the code of 3, the first digit, not of 0 (one bit).
  EXPECT_EQ(woven[716] & 0x60, 0x60);
  EXPECT_EQ(woven[2 * 716] & 0x60, 0x60);
}

// Random piece sizes, empty pieces among them, on every kernel: each code()
// writes within its bound and the whole equals coding in one go.
TEST(digitweave_weave, CodingInRandomPiecesEqualsCodingInOneGo) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 rng(seed);
  const bytes input = random_bytes(rng, 200000 + rng() % 1000);
  const bytes whole = reference::weave(input).out;
  for (const digitweave::encoder::kernel& kernel : digitweave::encoder::kernels()) {
    if (!common::can_run(kernel.needs)) {
      continue;
    }
    for (const std::size_t spread : {40, 70000}) {
      SCOPED_TRACE(std::string(kernel.name) + ", pieces below " + std::to_string(spread));
      encoder coder(kernel);
      const quv_test::coded out =
          quv_test::code_in_pieces_by(coder, input, [&](std::size_t, std::size_t left) {
            const std::size_t size = rng() % spread;
            return size == 0 ? left + 1 : size;  // now and then the rest at once
          });
      EXPECT_TRUE(out.within_bounds);
      EXPECT_EQ(out.bytes, whole);
    }
  }
}

// Each table names its kernels once and ends with the scalar one, which needs
// nothing, so that a coder always finds one it can run.
TEST(digitweave_kernels, EndWithTheScalarKernel) {
  const auto check = [](auto table) {
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.back().name, "scalar");
    EXPECT_EQ(table.back().needs, 0u);
    for (std::size_t i = 0; i < table.size(); ++i) {
      for (std::size_t j = i + 1; j < table.size(); ++j) {
        EXPECT_NE(table[i].name, table[j].name);
      }
    }
  };
  check(digitweave::encoder::kernels());
}

}  // namespace
