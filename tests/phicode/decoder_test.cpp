// The decoder: round trips, the final-zero rule both ways, and every kind of
// fault stopped at the first byte that does not decode.
#include "phicode/decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "phicode_test_support.hpp"

namespace {

using phicode_test::bytes;
using phicode_test::decode;
using phicode_test::decoder_kernels;
using phicode_test::encode;
using phicode_test::make_key;

const common::key_string null_key{};

// Keys of every length, with control codes and the top codes in them.
common::key_string key_of_length(std::size_t length) {
  constexpr std::uint8_t typed[] = {0x01, 'k', 0x1B, 0xFF, 0x7F, 0x09, 0x80};
  return common::key_string(std::span<const std::uint8_t>(typed, length));
}

bytes bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

std::string failure_at(std::uint64_t offset) {
  return "wrong key, or not phicode output, or damaged, at byte " + std::to_string(offset);
}

// Span sizes that split blocks every way, and the whole input at once.
constexpr std::size_t pieces[] = {1, 2, 4, 3 * 2048 + 1, 0};

TEST(unphicode, RoundTripsEveryLengthKeyAndByteValue) {
  const std::uint64_t seed = phicode_test::test_seed();
  std::mt19937_64 random(seed);
  // Inputs that the final-zero rule gives back exactly: no zero byte at all
  // (lengths 0 to 9, and long), or zeros inside and a last byte that is not
  // one (every byte value in turn, many times over).
  std::vector<bytes> inputs;
  for (std::size_t length = 0; length <= 9; ++length) {
    bytes input = phicode_test::random_bytes(random, length);
    for (std::uint8_t& b : input) {
      b = b == 0 ? 1 : b;
    }
    inputs.push_back(input);
  }
  bytes every_value;
  for (int round = 0; round < 40; ++round) {
    for (int value = 0; value < 256; ++value) {
      every_value.push_back(static_cast<std::uint8_t>(value + round));
    }
  }
  every_value.push_back(0x41);
  every_value.push_back(0x42);
  inputs.push_back(every_value);
  inputs.push_back(phicode_test::random_bytes(random, 100002));
  inputs.back().back() = 0x7F;
  for (std::size_t length = 0; length <= common::key_string::max_length; ++length) {
    const common::key_string key = key_of_length(length);
    for (const bytes& input : inputs) {
      const bytes coded = encode(input, key);
      for (const auto* kernel : decoder_kernels()) {
        for (const std::size_t piece : pieces) {
          const phicode_test::decoding back = decode(coded, key, piece, kernel);
          ASSERT_EQ(back.failure, std::nullopt)
              << kernel->name << ", " << input.size() << " bytes, key of " << length;
          ASSERT_EQ(back.plain, input)
              << kernel->name << ", " << input.size() << " bytes, key of " << length
              << ", pieces of " << piece << ", " << phicode_test::seed_note(seed);
        }
      }
    }
  }
}

struct final_zero_case {
  const char* what;
  bytes input;
  bytes back;
  std::optional<std::uint64_t> other;  // the other length the output could have
};

// The decoder holds the last pair back and gives the final-zero rule what it
// reads (the first bytes, the last ones, a zero among the rest) over every
// split of its input; padding_test.cpp pins the rule itself.
TEST(unphicode, FinalZeroDecidedOverEverySplit) {
  bytes gzip(1001);  // a gzip stream of odd length, its input's size last
  gzip[0] = 0x1f;
  gzip[1] = 0x8b;
  gzip[500] = 0;
  std::fill(gzip.begin() + 2, gzip.begin() + 500, 0x55);
  std::fill(gzip.begin() + 501, gzip.end(), 0x66);
  gzip[997] = 0xb8;  // 3000, read without the padding
  gzip[998] = 0x0b;
  gzip[999] = 0;
  gzip[1000] = 0;
  bytes gzip_even = gzip;  // one byte shorter, 3000 read with its last byte
  gzip_even.erase(gzip_even.begin() + 600);
  const std::vector<final_zero_case> cases = {
      {"text of odd length", bytes_of("Hello"), bytes_of("Hello"), 6},
      {"text of even length", bytes_of("Hello!"), bytes_of("Hello!"), std::nullopt},
      {"one byte", bytes_of("x"), bytes_of("x"), 2},
      {"binary of odd length", {0x00, 0x41, 0x42}, {0x00, 0x41, 0x42}, 4},
      {"binary ending in three zeros", {0x41, 0x00, 0x00, 0x00}, {0x41, 0x00, 0x00, 0x00}, 3},
      {"gzip of odd length", gzip, gzip, 1002},
      {"gzip of even length", gzip_even, gzip_even, 999},
      // What the format cannot tell.
      {"text ending in a zero", bytes_of(std::string_view("abc\0", 4)), bytes_of("abc"), 4},
      {"three zero bytes", {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}, 3},
      {"empty", {}, {}, 2},
      {"one zero byte", {0x00}, {}, 2},
      {"two zero bytes", {0x00, 0x00}, {}, 2},
  };
  for (const final_zero_case& c : cases) {
    for (std::size_t length = 0; length <= common::key_string::max_length; length += 7) {
      const common::key_string key = key_of_length(length);
      for (const auto* kernel : decoder_kernels()) {
        for (const std::size_t piece : pieces) {
          const phicode_test::decoding back = decode(encode(c.input, key), key, piece, kernel);
          EXPECT_EQ(back.failure, std::nullopt) << c.what;
          EXPECT_EQ(back.plain, c.back)
              << c.what << ", " << kernel->name << ", pieces of " << piece;
          ASSERT_TRUE(back.ending) << c.what;
          EXPECT_EQ(back.ending->length, c.back.size()) << c.what;
          EXPECT_EQ(back.ending->other, c.other) << c.what << ", " << kernel->name;
        }
      }
    }
  }
}

// `coded` with one change, and where decoding must stop.
struct fault {
  std::string what;
  bytes coded;
  std::uint64_t at;
};

// Decodes a faulty input with every kernel in every split: the failure names
// the offset, nothing is written once it is known, and the rules stop there
// too.
void expect_fault(const fault& f, const common::key_string& key) {
  const phicode_reference::decoded by_rules = phicode_reference::decode(f.coded, key);
  EXPECT_EQ(by_rules.failed_at, f.at) << f.what << ", by the rules";
  for (const auto* kernel : decoder_kernels()) {
    for (const std::size_t piece : pieces) {
      const phicode_test::decoding back = decode(f.coded, key, piece, kernel);
      EXPECT_EQ(back.failure, failure_at(f.at))
          << f.what << ", " << kernel->name << ", pieces of " << piece;
      // Every pair before the failing block may have been written, never one
      // from it or after it.
      EXPECT_LE(back.plain.size(), 2 * (f.at / 3)) << f.what << ", " << kernel->name;
      EXPECT_EQ(back.ending, std::nullopt) << f.what;
    }
  }
}

TEST(unphicode, BadLengthsStopPastTheLastWholeBlock) {
  const common::key_string key = make_key("Plum4");
  const bytes coded = encode(bytes_of("a text of twenty-two."), key);  // 11 blocks
  ASSERT_EQ(coded.size(), 33U);
  const auto cut = [&](std::size_t size) { return bytes(coded.begin(), coded.begin() + size); };
  bytes longer = coded;
  longer.push_back(0x00);
  bytes two_longer = longer;
  two_longer.push_back(0x41);
  for (const fault& f :
       {fault{"nothing", {}, 0}, fault{"one byte", cut(1), 0}, fault{"two bytes", cut(2), 0},
        fault{"one byte short", cut(32), 30}, fault{"two bytes short", cut(31), 30},
        fault{"a byte more", longer, 33}, fault{"two bytes more", two_longer, 33}}) {
    expect_fault(f, key);
  }
}

// A text of 512 bytes, as a user codes one.
bytes text_512() {
  const std::string_view words[] = {"the ", "of ",  "and ",  "a ",  "to ",   "in ",
                                    "is ",  "you ", "that ", "It ", "was. ", "for\n"};
  std::mt19937_64 random(512);
  bytes text;
  while (text.size() < 512) {
    const std::string_view word = words[random() % std::size(words)];
    text.insert(text.end(), word.begin(), word.end());
  }
  text.resize(512);
  return text;
}

// Decodes `coded` with every kernel in every split and holds each to the
// rules: it stops at the byte where they stop, writes nothing from that
// block on, or decodes what they decode.
void expect_as_the_rules(const std::string& what, const bytes& coded,
                         const common::key_string& key) {
  const phicode_reference::decoded by_rules = phicode_reference::decode(coded, key);
  for (const auto* kernel : decoder_kernels()) {
    for (const std::size_t piece : pieces) {
      const phicode_test::decoding back = decode(coded, key, piece, kernel);
      if (by_rules.failed_at) {
        ASSERT_EQ(back.failure, failure_at(*by_rules.failed_at))
            << what << ", " << kernel->name << ", pieces of " << piece;
        ASSERT_LE(back.plain.size(), 2 * (*by_rules.failed_at / 3)) << what;
      } else {
        ASSERT_EQ(back.failure, std::nullopt) << what << ", " << kernel->name;
        ASSERT_EQ(back.plain, by_rules.plain) << what << ", " << kernel->name;
      }
    }
  }
}

// One bit changed gives a block that is often no representation its values
// may have next, but not always: it may read as the representation another
// value is due (then the run fails where that value or the first one comes
// again, or never). No decoder can see more than the rules do.
TEST(unphicode, FlippedBitsStopWhereTheRulesStop) {
  // 6 and 6 are {1, 4} then {0, 4}. Bit 7 of byte 0 adds digit 0 to the first
  // half, 7 as {0, 1, 4}, which is not how 7 first appears ({2, 4}); bit 0
  // of byte 2 takes digit 0 from the second half, 5 as {4}: just how 5 first
  // appears, so the block is the coding of 0x86 0x85.
  const bytes six_six = encode(bytes{0x86, 0x86}, null_key);
  ASSERT_EQ(six_six, (bytes{0x48, 0x00, 0x11}));
  expect_fault({"digit 0 added to the first half", {0xC8, 0x00, 0x11}, 0}, null_key);
  const phicode_test::decoding five = decode(bytes{0x48, 0x00, 0x10}, null_key);
  EXPECT_EQ(five.failure, std::nullopt);
  EXPECT_EQ(five.plain, (bytes{0x86, 0x85}));

  // Every bit of every byte of three blocks of a coded text, with a key and
  // without.
  const bytes text = text_512();
  for (const common::key_string& key : {null_key, make_key("Plum4")}) {
    const bytes coded = encode(text, key);
    std::size_t stopped_there = 0;
    for (const std::size_t block : {std::size_t{0}, std::size_t{100}, coded.size() / 3 - 1}) {
      for (std::size_t byte = 3 * block; byte < 3 * block + 3; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
          bytes flipped = coded;
          flipped[byte] ^= static_cast<std::uint8_t>(1 << bit);
          const std::string what = "byte " + std::to_string(byte) + ", bit " + std::to_string(bit);
          expect_as_the_rules(what, flipped, key);
          const auto by_rules = phicode_reference::decode(flipped, key);
          ASSERT_TRUE(!by_rules.failed_at || *by_rules.failed_at >= 3 * block) << what;
          stopped_there += by_rules.failed_at == 3 * block ? 1 : 0;
        }
      }
    }
    // Most flips stop at their own block.
    EXPECT_GE(stopped_there, 3 * 24 * 3 / 4);
  }
}

// A vector kernel takes whole runs of blocks and leaves the rest to the
// scalar one: a bad block on either side of where it stops, and at its edge,
// stops the decoder there. A half whose twelve digits are all 1 adds up to
// more than any byte.
TEST(unphicode, ABadBlockStopsItWhicheverKernelReachesIt) {
  const bytes coded = encode(text_512(), null_key);  // 256 blocks
  for (const std::size_t block : {5, 31, 32, 33, 34, 200, 255}) {
    for (const std::size_t blocks : {std::size_t{40}, std::size_t{256}}) {
      bytes faulty(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(3 * blocks));
      if (block >= blocks) {
        continue;
      }
      std::fill_n(faulty.begin() + static_cast<std::ptrdiff_t>(3 * block), 3, 0xFF);
      expect_fault(
          {"block " + std::to_string(block) + " of " + std::to_string(blocks), faulty, 3 * block},
          null_key);
    }
  }
}

TEST(unphicode, SwappedBlocksStopAtTheFirstOfThem) {
  const bytes text = text_512();
  const common::key_string key = make_key("Plum4");
  const bytes coded = encode(text, key);
  // Block 100 holds later occurrences of its values than block 10 may have.
  bytes swapped = coded;
  std::swap_ranges(swapped.begin() + 30, swapped.begin() + 33, swapped.begin() + 300);
  expect_fault({"blocks 10 and 100 swapped", swapped, 30}, key);
  // And any other pair as the rules have it.
  std::mt19937_64 random(10);
  for (int trial = 0; trial < 50; ++trial) {
    const std::size_t i = random() % (coded.size() / 3);
    const std::size_t j = random() % (coded.size() / 3);
    bytes other = coded;
    std::swap_ranges(other.begin() + 3 * i, other.begin() + 3 * i + 3, other.begin() + 3 * j);
    expect_as_the_rules("blocks " + std::to_string(i) + " and " + std::to_string(j), other, key);
  }
}

TEST(unphicode, TruncationWithinABlockFailsAndAtABlockCannotBeSeen) {
  const bytes text = text_512();
  const common::key_string key = make_key("Plum4");
  const bytes coded = encode(text, key);
  for (const std::size_t size : {std::size_t{1}, std::size_t{500}, coded.size() - 1}) {
    expect_fault({"cut to " + std::to_string(size), bytes(coded.begin(), coded.begin() + size),
                  3 * (size / 3)},
                 key);
  }
  // A file cut after a whole block is the coding of a shorter text.
  const phicode_test::decoding back = decode(bytes(coded.begin(), coded.begin() + 300), key);
  EXPECT_EQ(back.failure, std::nullopt);
  EXPECT_EQ(back.plain, bytes(text.begin(), text.begin() + 200));
}

// A key of the wrong codes turns every block into others that rarely are
// what the cycles must give next. Measured on random and text inputs of 1 to
// 600 bytes, 40 of each length and kind, each decoded with 400 random wrong
// keys (50 of every length, 0 to 7; 18.9 million in all): no input longer
// than 3 bytes passed. On 1 to 16 bytes with 50 times as many (101 million):
// the longest that passed was 12 bytes of text (9 of random bytes); a single
// block (1 or 2 bytes) passes about one wrong key in 250.
TEST(unphicode, WrongKeysOfEveryLengthFail) {
  const std::uint64_t seed = phicode_test::test_seed();
  std::mt19937_64 random(seed);
  const bytes inputs[] = {text_512(), phicode_test::random_bytes(random, 512)};
  for (const bytes& input : inputs) {
    const common::key_string key = phicode_test::random_key(random, 7);
    const bytes coded = encode(input, key);
    for (std::int32_t length = 0; length <= 7; ++length) {
      for (int trial = 0; trial < 4; ++trial) {
        const common::key_string wrong = phicode_test::random_key(random, length);
        const std::string what = "wrong key of " + std::to_string(length) + ", " +
                                 (&input == &inputs[0] ? "text" : "random bytes") + ", " +
                                 phicode_test::seed_note(seed);
        const auto by_rules = phicode_reference::decode(coded, wrong);
        ASSERT_TRUE(by_rules.failed_at) << what;
        expect_fault({what, coded, *by_rules.failed_at}, wrong);
      }
    }
  }
}

TEST(unphicode, KeysThatMixTheSameAreTheSameKey) {
  // "ab" repeated is "ab" at every offset: that key is not a wrong one.
  const bytes text = text_512();
  const bytes coded = encode(text, make_key("ab"));
  EXPECT_EQ(decode(coded, make_key("abab")).plain, text);
  EXPECT_EQ(decode(coded, make_key("ababab")).plain, text);
}

TEST(unphicode, OtherFormatsFail) {
  const bytes text = bytes_of("The quick brown fox jumps over the lazy dog.\n");
  const bytes random_bytes = phicode_test::random_bytes(600, 99);
  // The first half of "The" is 0x54 and the top of 0x68: digits 1, 3, 5, 9
  // and 10, weights 1 + 3 + 8 + 55 + 89 = 156, which first appears as 144 +
  // 8 + 3 + 1 (digits 1, 3, 5, 11).
  expect_fault({"text", text, 0}, null_key);
  for (const common::key_string& key : {null_key, make_key("Plum4")}) {
    for (const bytes& other : {text, random_bytes}) {
      const auto by_rules = phicode_reference::decode(other, key);
      ASSERT_TRUE(by_rules.failed_at);
      expect_fault({"another format", other, *by_rules.failed_at}, key);
    }
  }
}

TEST(unphicode, NothingMoreOnceItFailed) {
  const common::key_string key = make_key("Plum4");
  const bytes coded = encode(text_512(), key);
  for (const auto* kernel : decoder_kernels()) {
    phicode::unblock_coder decoder(key, *kernel);
    bytes out(decoder.code_bound(coded.size()));
    const bytes bad = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(decoder.code(bad, out.data()), 0U);
    ASSERT_EQ(decoder.failure(), failure_at(0));
    EXPECT_EQ(decoder.code(coded, out.data()), 0U);
    EXPECT_EQ(decoder.close(out.data()), 0U);
    EXPECT_EQ(decoder.failure(), failure_at(0));
    EXPECT_EQ(decoder.ending(), std::nullopt);
  }
}

TEST(unphicode, TheLastPairWaitsForTheNextBlockOrTheEnd) {
  const bytes coded = encode(bytes_of("abcdef"), null_key);
  for (const auto* kernel : decoder_kernels()) {
    phicode::unblock_coder decoder(null_key, *kernel);
    std::uint8_t out[8] = {};
    EXPECT_EQ(decoder.code({coded.data(), 3}, out), 0U);
    ASSERT_EQ(decoder.code({coded.data() + 3, 3}, out), 2U);
    EXPECT_EQ(bytes(out, out + 2), bytes_of("ab"));
    EXPECT_EQ(decoder.code({coded.data() + 6, 2}, out), 0U);
    ASSERT_EQ(decoder.code({coded.data() + 8, 1}, out), 2U);
    EXPECT_EQ(bytes(out, out + 2), bytes_of("cd"));
    ASSERT_EQ(decoder.close(out), 2U);
    EXPECT_EQ(bytes(out, out + 2), bytes_of("ef"));
    EXPECT_EQ(decoder.close(out), 0U);
    EXPECT_EQ(decoder.failure(), std::nullopt);
  }
}

}  // namespace
