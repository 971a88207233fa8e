#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string_view>

#include "kernel_case.hpp"

namespace quv_kernels {

// gtest names a failing case by this, not by its bytes.
void PrintTo(const kernel_case& c, std::ostream* os) {
  *os << c.coder << " " << c.kernel;
}

}  // namespace quv_kernels

namespace {

using quv_kernels::bytes;
using quv_kernels::kernel_case;

// Words, spaces, punctuation and line ends, with now and then a byte that
// homosub drops (an accented letter, a bracket), as the text a user codes.
bytes text_of(std::size_t size, std::mt19937_64& random) {
  constexpr std::string_view words[] = {"the",  "of",    "and",
                                        "a",    "to",    "in",
                                        "is",   "you",   "that",
                                        "it",   "he",    "was",
                                        "for",  "on",    "are",
                                        "as",   "with",  "his",
                                        "They", "I",     "at",
                                        "Be",   "this",  "have",
                                        "from", "or",    "one",
                                        "had",  "note",  "sea",
                                        "seas", "tenet", "\xC3\xA9t\xC3\xA9",
                                        "[x]",  "1984,", "e.g.",
                                        "Oh!"};
  bytes text;
  while (text.size() < size) {
    const std::string_view word = words[random() % std::size(words)];
    text.insert(text.end(), word.begin(), word.end());
    const auto r = random() % 16;
    text.push_back(r == 0 ? '\n' : r == 1 ? '.' : r == 2 ? ',' : ' ');
  }
  // The last word may run past size, so the text is cut back here, perhaps in the middle of a word
  // or of an accented letter.
  text.resize(size);
  return text;
}

bytes random_of(std::size_t size, std::mt19937_64& random) {
  bytes data(size);
  for (std::uint8_t& b : data) {
    b = static_cast<std::uint8_t>(random());
  }
  return data;
}

common::key_string key_of(std::size_t length) {
  // length may be at most 7, the bytes held here, or the span would reach past the array. Shorter
  // keys are prefixes of longer ones: length 3 gives 'Q', 0x01, 0xFF.
  constexpr std::uint8_t typed[] = {'Q', 0x01, 0xFF, '7', 0x80, 0x7F, 'k'};
  return common::key_string(std::span<const std::uint8_t>(typed, length));
}

constexpr std::size_t longest_span = 4097;
// 12308 bytes: cut into the longest spans, that is three full ones and a short one of 17.
constexpr std::size_t plain_size = 3 * longest_span + 17;

class kernel_table : public testing::TestWithParam<kernel_case> {};

// Every span size from 1 to 4097, and with it every key length from 0 to 7
// in turn, on random bytes and on text: the kernel gives the reference's
// bytes whatever the spans, so it keeps its state right across every edge.
TEST_P(kernel_table, GivesTheReferenceBytesOverEverySpan) {
  const kernel_case& c = GetParam();
  if (!common::can_run(c.needs)) {
    GTEST_SKIP() << c.coder << " " << c.kernel << ": " << common::lacking(c.needs)
                 << " on this processor";
  }
  const std::uint64_t seed = 0x5EED0000 + plain_size;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  const bytes plains[] = {random_of(plain_size, random), text_of(plain_size, random)};
  for (const bytes& plain : plains) {
    const bool text = &plain != &plains[0];
    std::map<std::size_t, std::pair<bytes, bytes>> by_key;  // input and reference
    for (std::size_t length = 0; length <= common::key_string::max_length; ++length) {
      const common::key_string key = key_of(c.keyed ? length : 0);
      bytes in = c.input(plain, key);
      bytes expected = c.reference(in, key);
      by_key.emplace(length, std::pair{std::move(in), std::move(expected)});
    }
    for (std::size_t span = 1; span <= longest_span; ++span) {
      const std::size_t length = span % (common::key_string::max_length + 1);
      const auto& [in, expected] = by_key.at(length);
      const quv_kernels::coded got = c.code(in, span, key_of(c.keyed ? length : 0));
      const auto where = [&] {
        return std::string(text ? "text" : "random bytes") + ", spans of " + std::to_string(span) +
               ", key of " + std::to_string(length);
      };
      ASSERT_TRUE(got.within_bounds) << "wrote past its bound: " << where();
      ASSERT_EQ(got.failure, std::nullopt) << where();
      ASSERT_EQ(got.out, expected) << where();
    }
  }
}

// GoogleTest accepts only letters, digits and underscores here, and no name twice.
std::string case_name(const testing::TestParamInfo<kernel_case>& info) {
  return info.param.coder + "_" + info.param.kernel;
}

INSTANTIATE_TEST_SUITE_P(every_kernel, kernel_table, testing::ValuesIn(quv_kernels::all_cases()),
                         case_name);
// Lets an empty case list pass, which GoogleTest would otherwise report as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(kernel_table);

// The decoders' kernels other than the scalar one, each of which must stop
// where its decoder's scalar kernel stops.
std::vector<kernel_case> vector_decoder_cases() {
  std::vector<kernel_case> cases;
  for (kernel_case& c : quv_kernels::all_cases()) {
    if (c.decodes && c.kernel != "scalar") {
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

kernel_case scalar_of(const kernel_case& c) {
  for (kernel_case& other : quv_kernels::all_cases()) {
    if (other.coder == c.coder && other.kernel == "scalar") {
      return other;
    }
  }
  ADD_FAILURE() << c.coder << " has no scalar kernel";
  return c;
}

class decoder_table : public testing::TestWithParam<kernel_case> {};

// Input that does not decode: a wrong byte at every position of a short
// encoding (each of three wrong values), the encoding with its tail from a
// random place on replaced by random bytes, and random bytes. The kernel
// writes the bytes the scalar kernel writes, within its bounds, and stops
// with the same verdict at the same byte, in one go and in spans of 61 bytes
// (so that the vector steps start at every alignment).
TEST_P(decoder_table, StopsWhereTheScalarKernelStops) {
  const kernel_case& c = GetParam();
  if (!common::can_run(c.needs)) {
    GTEST_SKIP() << c.coder << " " << c.kernel << ": " << common::lacking(c.needs)
                 << " on this processor";
  }
  const kernel_case scalar = scalar_of(c);
  const common::key_string key = key_of(c.keyed ? 3 : 0);
  const std::uint64_t seed = 0xBAD0000 + 259;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  const auto check = [&](const bytes& in, const std::string& what) {
    for (const std::size_t span : {in.size() + 1, std::size_t{61}}) {
      const quv_kernels::coded expected = scalar.code(in, span, key);
      const quv_kernels::coded got = c.code(in, span, key);
      ASSERT_TRUE(got.within_bounds) << what << ", spans of " << span;
      ASSERT_EQ(got.failure, expected.failure) << what << ", spans of " << span;
      ASSERT_EQ(got.out, expected.out) << what << ", spans of " << span;
    }
  };

  const bytes valid = c.input(text_of(259, random), key);
  for (std::size_t at = 0; at < valid.size(); ++at) {
    for (const std::uint8_t flip : {0x40, 0x01, 0xFF}) {
      bytes in = valid;
      in[at] ^= flip;
      check(in, "byte " + std::to_string(at) + " ^ " + std::to_string(flip));
    }
  }
  const bytes longer = c.input(random_of(3000, random), key);
  for (int round = 0; round < 40; ++round) {
    bytes in = longer;
    const std::size_t from = random() % in.size();
    for (std::size_t i = from; i < in.size(); ++i) {
      in[i] = static_cast<std::uint8_t>(random());
    }
    check(in, "random bytes from " + std::to_string(from));
    check(random_of(1 + random() % 300, random), "random bytes, round " + std::to_string(round));
  }
}

INSTANTIATE_TEST_SUITE_P(every_decoder, decoder_table, testing::ValuesIn(vector_decoder_cases()),
                         case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(decoder_table);

}  // namespace
