/*
 * Checks the digit stream, the digit codes and the byte tweak against values found apart from
 * them. The stream is held to digits of pi worked out here by a spigot, which is first held to
 * twelve typed-in digits itself. Code lengths and masks are held to a written table, and the tweak
 * to written rows and to a sweep over all byte values.
 */
#include "digitweave/digit_stream.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/digitweave/weave_reference.hpp"

namespace {

using digitweave::digit_code;
using digitweave::tweaked;

// Rabinowitz and Wagon's spigot: the first n decimal digits of pi, 3 first.
std::vector<std::int32_t> pi_digits(std::int32_t n) {
  // Room for a few digits more than asked, as the last ones wait on what follows.
  const std::int32_t size = 10 * (n + 10) / 3 + 1;
  std::vector<std::int64_t> a(static_cast<std::size_t>(size), 2);
  std::vector<std::int32_t> digits;
  std::int32_t nines = 0;
  std::int32_t predigit = -1;  // none yet
  // Each pass multiplies the mixed-radix number in a by 10 and carries from the last term to the
  // first; what comes out at the top is the next digit. On the first pass each term becomes 20,
  // the carry into the first is 10, and q ends at 30: digit 3, remainder 0.
  while (static_cast<std::int32_t>(digits.size()) < n) {
    std::int64_t q = 0;
    for (std::int32_t i = size; i > 0; --i) {
      const std::int64_t x = 10 * a[static_cast<std::size_t>(i - 1)] + q * i;
      a[static_cast<std::size_t>(i - 1)] = x % (2 * i - 1);
      q = x / (2 * i - 1);
    }
    a[0] = q % 10;
    q /= 10;
    // A 9 cannot be written yet, as a later q of 10 would turn it into 0 and carry into the digit
    // before it.
    if (q == 9) {
      ++nines;
      continue;
    }
    // With 4 held and two 9s waiting, a q of 10 writes 5, 0, 0 and holds 0; a smaller q writes 4,
    // 9, 9. The held digit is at most 8, so the carry cannot make it two digits.
    const std::int32_t carry = q == 10 ? 1 : 0;
    if (predigit >= 0) {
      digits.push_back(predigit + carry);
    }
    digits.insert(digits.end(), static_cast<std::size_t>(nines), carry != 0 ? 0 : 9);
    predigit = static_cast<std::int32_t>(q % 10);
    nines = 0;
  }
  // A run of 9s written at the end can go past n.
  digits.resize(static_cast<std::size_t>(n));
  return digits;
}

TEST(digitweave_digit_stream, IsTheFirst716DigitsOfPi) {
  const std::vector<std::int32_t> pi =
      pi_digits(static_cast<std::int32_t>(digitweave::digit_count));
  // Anchors from memory, so that the spigot itself is checked too.
  ASSERT_EQ((std::vector<std::int32_t>(pi.begin(), pi.begin() + 12)),
            (std::vector<std::int32_t>{3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8}));
  for (std::size_t i = 0; i < digitweave::digit_count; ++i) {
    ASSERT_EQ(digitweave::digit_stream[i], pi[i]) << "index " << i;
  }
}

TEST(digitweave_digit_code, GivesLengthAndMaskOfEveryDigit) {
  struct row {
    std::uint32_t digit;
    std::uint32_t length;
    // 5 is 101, three bits, so its mask is 5 << 4 = 0x50; 0 still takes one bit, though its mask
    // is empty.
    std::uint8_t mask;
  };
  // The digit code table, row by row: the base-2 numeral right below bit 7.
  const row rows[] = {{0, 1, 0x00}, {1, 1, 0x40}, {2, 2, 0x40}, {3, 2, 0x60}, {4, 3, 0x40},
                      {5, 3, 0x50}, {6, 3, 0x60}, {7, 3, 0x70}, {8, 4, 0x40}, {9, 4, 0x48}};
  for (const row& r : rows) {
    EXPECT_EQ(digit_code(r.digit).length, r.length) << "digit " << r.digit;
    EXPECT_EQ(digit_code(r.digit).mask, r.mask) << "digit " << r.digit;
  }
}

TEST(digitweave_tweak_byte, LowersOddPlacesAndRaisesEvenOnesWrapping) {
  struct row {
    std::uint8_t byte;
    std::uint64_t position;
    std::uint8_t tweaked;
  };
  const row rows[] = {
      {0x03, 1, 0xFE},
      {0xFD, 2, 0x02},
      {0x05, 1, 0x00},
      {0xFB, 2, 0x00},
      {0xFF, 4, 0x04},
      {0x48, 1, 0x43},
      {0x69, 2, 0x6E},
      {0x21, 3, 0x1C},
      // Places past 2^31 and 2^32 keep their parity.
      {0x80, 0x80000000ULL, 0x85},
      {0x80, 0x100000001ULL, 0x7B},
      {0x10, 0xFFFFFFFFFFFFFFFFULL, 0x0B},
  };
  for (const row& r : rows) {
    EXPECT_EQ(tweaked(r.byte, r.position), r.tweaked)
        << "byte " << int{r.byte} << " at " << r.position;
    EXPECT_EQ(digitweave_reference::tweak_byte(r.byte, r.position), r.tweaked)
        << "reference, byte " << int{r.byte} << " at " << r.position;
  }
}

TEST(digitweave_tweak_byte, EqualBytesAtOddAndEvenPlacesComeOutTenApart) {
  for (std::uint32_t value = 0; value < 256; ++value) {
    for (std::uint64_t odd : {1ULL, 7ULL, 1ULL << 40 | 1}) {
      const std::uint8_t at_odd = tweaked(static_cast<std::uint8_t>(value), odd);
      const std::uint8_t at_even = tweaked(static_cast<std::uint8_t>(value), odd + 1);
      // The bytes are subtracted as int, so the cast is needed: value 0 gives 5 - 251 = -246,
      // which is 10 mod 256.
      EXPECT_EQ(static_cast<std::uint8_t>(at_even - at_odd), 10) << "value " << value;
    }
  }
}

}  // namespace
