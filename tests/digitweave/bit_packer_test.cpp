/*
 * Checks the packer that gives every output byte the code of one digit and fills its other bits
 * with input bits. Tables worked by hand and a bit-by-bit test pin down compose_byte; on top of it
 * weave_by_cycles builds the whole output one byte at a time, as a slow reference for the results
 * of weave. Lengths go the same way: count_length adds up data bits byte by byte, and woven_length
 * and the real output must agree with it. The last test feeds a weave_coder through its stream
 * interface in pieces of many sizes, and checks its state after each piece and the joined bytes at
 * the end.
 */
#include "digitweave/bit_packer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/digitweave/weave_test_support.hpp"

namespace {

using digitweave::compose_byte;
using digitweave::digit_count;
using digitweave::digit_stream;
using digitweave::weave_coder;
using digitweave::woven_length;
using digitweave_test::random_bytes;
using digitweave_test::random_digits;
using digitweave_test::seed_note;
using digitweave_test::test_seed;
using digitweave_test::weave;

using bytes = std::vector<std::uint8_t>;

std::vector<std::int32_t> all(std::int32_t digit) {
  return std::vector<std::int32_t>(static_cast<std::size_t>(digit_count), digit);
}

// The code length of a digit, worked out from the digit itself.
std::int32_t code_length(std::int32_t digit) {
  // bit_width gives 0 for the digit 0, which still needs one bit, hence the floor of 1. Digits 4
  // and 9 give 3 and 4, so with digits 0 to 9 a byte keeps between 4 and 7 data bits.
  return std::max(1, static_cast<std::int32_t>(std::bit_width(static_cast<std::uint32_t>(digit))));
}

// The data bits of output bytes 0, 1, ... add up until they hold 8n bits.
std::uint64_t count_length(std::uint64_t n, std::span<const std::int32_t> digits) {
  std::uint64_t length = 0;
  // The length so far is also the index of the next digit, so the loop ends on the count of bytes
  // begun. One input byte under the digit 8 adds 4 and 4 bits and gives 2; n = 0 never enters the
  // loop. The time grows with n, so very large inputs need another way to the expected value.
  for (std::uint64_t bits = 0; bits < 8 * n; ++length) {
    bits += static_cast<std::uint64_t>(8 - code_length(digits[length % digits.size()]));
  }
  return length;
}

// The packer as a literal run of cycles, one output byte each, and the closing
// bytes; digit k of the output taken as digits[k mod size].
digitweave_test::woven weave_by_cycles(std::span<const std::uint8_t> input,
                                       std::span<const std::int32_t> digits) {
  digitweave_test::woven out;
  std::uint8_t carry_bits = 0;
  std::int32_t carry_count = 0;
  std::uint64_t digit_index = 0;
  std::uint64_t bytes_read = 0;
  // Looks up the digit at the moment of the call, and write() moves the index on. A byte must
  // therefore be composed before it is written, or it would carry the code of the next digit.
  const auto digit = [&] { return digits[digit_index % digits.size()]; };
  const auto read = [&] {
    std::uint8_t byte = input[bytes_read++];
    // The position handed over counts from 1, because bytes_read has already moved past this byte.
    digitweave::tweak_byte(byte, static_cast<std::int64_t>(bytes_read));
    return byte;
  };
  const auto write = [&](std::uint8_t byte) {
    out.bytes.push_back(byte);
    ++digit_index;
  };
  // Ends as soon as the last byte is read, not when its bits are all written: 1 to 7 of them still
  // wait in carry_bits and are left to the closing bytes.
  while (bytes_read < input.size()) {
    if (carry_count == 0) {
      const std::uint8_t current = read();
      const auto [b, length] = compose_byte(current, digit());
      write(b);
      // The low `length` bits did not fit and move to the top, with zeros below. With 0x43 and
      // digit 4 the byte 0x48 goes out and the bits 011 wait as 0x60, count 3.
      carry_bits = static_cast<std::uint8_t>(current << (8 - length));
      carry_count = length;
      continue;
    }
    const auto [b, length] = compose_byte(carry_bits, digit());
    // Bits of the output byte already spoken for, by the code and by the carry. Below 8 there is
    // room for new input; at 8 the carry just fits; above 8 part of it has to wait for another
    // byte.
    const std::int32_t f = length + carry_count;
    if (f < 8) {
      const std::uint8_t current = read();
      // The carry holds at least one bit here, so bit 7 is taken and the free bits are the lowest
      // 8 - f in one run. Carry 0x60 of 3 bits with digit 4 composes to 0x4C, f is 6, and 0x6E >>
      // 6 adds 1: 0x4D is written and the low six bits of 0x6E wait.
      write(static_cast<std::uint8_t>(b | (current >> f)));
      carry_bits = static_cast<std::uint8_t>(current << (8 - f));
      carry_count = f;
    } else if (f == 8) {
      write(b);
      carry_bits = 0;
      carry_count = 0;
    } else {
      write(b);
      // This byte took the top 8 - length carry bits and no input was read. A carry of 6 with a
      // three-bit code leaves 1.
      carry_bits = static_cast<std::uint8_t>(carry_bits << (8 - length));
      carry_count -= 8 - length;
    }
  }
  out.by_code = out.bytes.size();
  if (!input.empty()) {
    const auto [b, length] = compose_byte(carry_bits, digit());
    write(b);
    // One closing byte holds 8 - length bits, and a larger carry needs a second. Two are always
    // enough: at most 7 bits wait and the first takes at least 4. Unused low places stay zero,
    // since the carry has zeros below its bits.
    if (length + carry_count > 8) {
      carry_bits = static_cast<std::uint8_t>(carry_bits << (8 - length));
      write(compose_byte(carry_bits, digit()).value);
    }
  }
  return out;
}

TEST(digitweave_compose_byte, KnownBytes) {
  struct row {
    std::uint8_t lead;
    std::int32_t digit;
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
    const auto composed = compose_byte(r.lead, r.digit);
    EXPECT_EQ(composed.value, r.value) << "lead " << int{r.lead} << " digit " << r.digit;
    EXPECT_EQ(composed.length, code_length(r.digit));
  }
}

TEST(digitweave_compose_byte, PlacesLeadBitsAroundTheCodeForEveryByteAndDigit) {
  for (std::int32_t digit = 0; digit < 10; ++digit) {
    const std::int32_t length = code_length(digit);
    for (std::int32_t lead = 0; lead < 256; ++lead) {
      const std::uint8_t value = compose_byte(static_cast<std::uint8_t>(lead), digit).value;
      // Bit by bit: bit 7 from lead, then the code, then lead's bits 6 down.
      for (std::int32_t bit = 7; bit >= 0; --bit) {
        std::int32_t expected = 0;
        if (bit == 7) {
          expected = (lead >> 7) & 1;
        } else if (bit > 6 - length) {
          // The code's lowest bit stands at 7 - length: a three-bit code fills bits 6 to 4, and
          // lead's bit 6 then lands in bit 3.
          expected = (digit >> (bit - (7 - length))) & 1;
        } else {
          expected = (lead >> (bit + length)) & 1;
        }
        ASSERT_EQ((value >> bit) & 1, expected)
            << "lead " << lead << " digit " << digit << " bit " << bit;
      }
    }
  }
}

TEST(digitweave_weave, WorkedExamples) {
  struct row {
    const char* name;
    std::int32_t digit;  // every digit of the stream
    bytes input;
    bytes output;
    std::size_t by_code;  // the rest are closing bytes
  };
  // In the first row the tweaked bytes are 0x43, 0x6E and 0x1C. The waiting bits after each cycle
  // are 3, 6, 1 and 4, so four bytes come from the loop and the last 4 bits fit one closing byte.
  // In the second row 6 bits wait at the end, and as 3 + 6 is above 8 two closing bytes follow.
  const row rows[] = {
      {"three bytes, one closing byte", 4, {0x48, 0x69, 0x21}, {0x48, 0x4D, 0xC7, 0x41, 0xC8}, 4},
      {"two closing bytes", 4, {0xA7, 0x3C}, {0xC4, 0x49, 0x40, 0xC0}, 2},
      {"f equal to 8, full closing byte", 8, {0x5A, 0xC3}, {0x45, 0x45, 0xC4, 0xC0}, 3},
      {"empty input", 4, {}, {}, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto digits = all(r.digit);
    const auto woven = weave(r.input, digits);
    EXPECT_EQ(woven.bytes, r.output);
    EXPECT_EQ(woven.by_code, r.by_code);
    // A stream of one digit repeats it just the same.
    const std::int32_t one[] = {r.digit};
    EXPECT_EQ(weave(r.input, one).bytes, r.output);
  }
}

TEST(digitweave_weave, MatchesTheCycleByCycleRun) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 rng(seed);
  std::vector<std::vector<std::int32_t>> streams{
      std::vector<std::int32_t>(digit_stream.begin(), digit_stream.end()),
      all(0),
      all(9),
      {7},
      {2, 9}};
  for (const std::size_t size : {3, 7, 11, 200, 716}) {
    streams.push_back(random_digits(rng, size));
  }
  for (const auto& digits : streams) {
    SCOPED_TRACE("stream of " + std::to_string(digits.size()) + " digits, first " +
                 std::to_string(digits[0]));
    for (const std::size_t n : {1, 2, 3, 8, 9, 15, 16, 17, 100, 485, 486, 626, 627, 5000}) {
      const bytes input = random_bytes(rng, n);
      // The reference calls the same compose_byte and tweak_byte as the tests' other code, so a
      // match here speaks for the carrying of bits and the choice of digits; the values of single
      // bytes rest on the tables above.
      const auto expected = weave_by_cycles(input, digits);
      const auto woven = weave(input, digits);
      ASSERT_EQ(woven.bytes, expected.bytes) << "n " << n;
      ASSERT_EQ(woven.by_code, expected.by_code) << "n " << n;
    }
  }
}

TEST(digitweave_weave, OutputLengthIsTheLeastThatHoldsTheDataBits) {
  const auto pi = std::span<const std::int32_t>(digit_stream);
  for (const std::uint64_t n : {0, 1, 2, 3, 100, 358, 359, 485, 626, 627, 1000, 4096, 100000}) {
    SCOPED_TRACE("n " + std::to_string(n));
    const std::uint64_t length = count_length(n, pi);
    EXPECT_EQ(woven_length(n), length);
    EXPECT_EQ(weave(bytes(n, 0x5C)).bytes.size(), length);
  }
  // Every input of up to 358 bytes fits the 716 digits, and none past 626.
  EXPECT_LE(woven_length(358), 716u);
  // With four data bits in every byte 716 bytes still hold 2864 bits, which is 358 bytes. With
  // seven in every byte they hold 5012, short of the 5016 bits of 627 bytes.
  EXPECT_GT(woven_length(627), 716u);

  struct row {
    std::int32_t digit;
    std::uint64_t n;
    std::uint64_t length;
  };
  // One-bit codes leave 7 data bits a byte (ceil(8n / 7)), four-bit codes 4 (2n).
  const row rows[] = {{0, 1, 2},     {1, 7, 8},     {0, 626, 716}, {1, 627, 717}, {8, 1, 2},
                      {9, 358, 716}, {8, 359, 718}, {4, 5, 8},     {3, 3, 4},     {0, 0, 0}};
  for (const row& r : rows) {
    const auto digits = all(r.digit);
    EXPECT_EQ(woven_length(r.n, digits), r.length) << "digit " << r.digit << " n " << r.n;
    EXPECT_EQ(weave(bytes(r.n, 0xA5), digits).bytes.size(), r.length)
        << "digit " << r.digit << " n " << r.n;
  }
  // One byte always gives two, whatever the first two digits.
  for (std::int32_t first = 0; first < 10; ++first) {
    // Two bytes hold at least 4 + 4 data bits, while one holds at most 7, too few for the 8 of the
    // input byte.
    for (std::int32_t second = 0; second < 10; ++second) {
      const std::int32_t digits[] = {first, second};
      EXPECT_EQ(weave(bytes{0x9D}, digits).bytes.size(), 2u) << first << ", " << second;
    }
  }
}

TEST(digitweave_woven_length, IsExactForInputsPastFourGigabytes) {
  // Data bits of one period of the stream, from the digits of pi themselves.
  std::uint64_t period_bits = 0;
  for (const std::int32_t digit : digit_stream) {
    period_bits += static_cast<std::uint64_t>(8 - code_length(digit));
  }
  // Only if a period holds whole bytes does an input of full periods end exactly where the stream
  // starts over, so that the rest can be counted from digit 0.
  ASSERT_EQ(period_bits % 8, 0u) << "the checks below assume whole bytes a period";
  const std::uint64_t period_bytes = period_bits / 8;
  for (const std::uint64_t periods :
       {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{1} << 20, (std::uint64_t{1} << 33) + 7}) {
    for (const std::uint64_t rest :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{200}, period_bytes - 1}) {
      const std::uint64_t n = periods * period_bytes + rest;
      // Only the rest, less than one period, is counted step by step; the full periods are
      // multiplied, as counting trillions of bytes would never finish in a test.
      EXPECT_EQ(woven_length(n), periods * digit_count + count_length(rest, digit_stream))
          << "n " << n;
    }
  }
}

TEST(digitweave_weave, DigitStreamStartsOverAfter716Bytes) {
  std::mt19937_64 rng(716);
  const auto woven = weave(random_bytes(rng, 1500)).bytes;
  ASSERT_GT(woven.size(), 3u * digit_count);
  for (std::size_t k = 0; k < woven.size(); ++k) {
    const std::int32_t digit = digit_stream[k % digit_count];
    const std::int32_t length = code_length(digit);
    // Reads the code back out of its place below bit 7. For the digit 3 the length is 2, so the
    // shift is 5 and the mask 3.
    ASSERT_EQ((woven[k] >> (7 - length)) & ((1 << length) - 1), digit) << "output byte " << k;
  }
  // Byte 716 carries the code of 3, the first digit, not of 0 (one bit).
  EXPECT_EQ(woven[716] & 0x60, 0x60);
  EXPECT_EQ(woven[2 * 716] & 0x60, 0x60);
}

TEST(digitweave_weave, CodingInPiecesEqualsCodingInOneGo) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 rng(seed);
  const bytes input = random_bytes(rng, 200000 + rng() % 1000);
  const bytes whole = weave(input).bytes;

  const auto weave_in_pieces = [&](auto next_size) {
    weave_coder coder;
    // The same object seen two ways: the bytes go through the base class interface, and the state
    // is read from the coder itself.
    common::stream_coder& stream = coder;
    bytes out;
    std::size_t at = 0;
    while (at < input.size()) {
      const std::size_t size = std::min(next_size(), input.size() - at);
      const auto piece = std::span<const std::uint8_t>(input).subspan(at, size);
      // One byte more than the bound, set to a known value, shows a write past the end without
      // leaving the buffer.
      bytes buffer(stream.code_bound(size) + 1, 0xEE);
      const std::size_t written = stream.code(piece, buffer.data());
      EXPECT_LE(written, stream.code_bound(size));
      EXPECT_EQ(buffer[stream.code_bound(size)], 0xEE) << "wrote past code_bound";
      out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
      at += size;
      // Between pieces only 1 to 7 bits wait, as between cycles, and the
      // byte taken last is the piece's last, tweaked.
      if (size > 0) {
        // An empty piece is left out of these checks, because it may come first, when no bit waits
        // yet and input[at - 1] would lie before the input.
        EXPECT_GE(coder.state().carry_count, 1);
        EXPECT_LE(coder.state().carry_count, 7);
        std::uint8_t last = input[at - 1];
        digitweave::tweak_byte(last, static_cast<std::int64_t>(at));
        EXPECT_EQ(coder.state().current_byte, last);
      }
      // Both counters run over the whole output and input: digit_index does not start over with
      // the stream, nor bytes_read with the piece.
      EXPECT_EQ(coder.state().digit_index, out.size());
      EXPECT_EQ(coder.bytes_read(), at);
    }
    bytes buffer(stream.close_bound());
    const std::size_t closing = stream.close(buffer.data());
    // The input is not empty, so some bits of its last byte are still waiting and close() has at
    // least one byte to write.
    EXPECT_GE(closing, 1u);
    EXPECT_LE(closing, stream.close_bound());
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(closing));
    return out;
  };

  for (const std::size_t size : {1, 2, 3, 7, 8, 9, 4096, 4097}) {
    EXPECT_EQ(weave_in_pieces([size] { return size; }), whole) << "pieces of " << size;
  }
  // Sizes at random, empty pieces included.
  EXPECT_EQ(weave_in_pieces([&] { return static_cast<std::size_t>(rng() % 40); }), whole);
  EXPECT_EQ(weave_in_pieces([&] { return static_cast<std::size_t>(rng() % 70000); }), whole);
}

}  // namespace
