// The coder's kernels against the rules, on lengths about the edges of their
// runs and the key's period, and on spans of changing sizes; every span size
// from 1 to 4097 is the kernel table test's (tests/kernels).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "code_in_pieces.hpp"
#include "phicode/encoder.hpp"
#include "phicode_test_support.hpp"

namespace {

using phicode::block_coder;
using phicode_test::bytes;

// Text-like input: few distinct values, so that each value's cycle turns
// many times within one span, and runs of one value.
bytes few_values(std::mt19937_64& random, std::size_t size) {
  std::uniform_int_distribution<int> pick(0, 5);
  const std::uint8_t values[] = {' ', 'e', 't', 0x00, 0x80, 0xFF};
  bytes data(size);
  for (std::size_t i = 0; i < size;) {
    const std::uint8_t v = values[pick(random)];
    const std::size_t run = pick(random) == 0 ? 9 : 1;
    for (std::size_t r = 0; r < run && i < size; ++r) {
      data[i++] = v;
    }
  }
  return data;
}

bytes input_of_kind(std::mt19937_64& random, bool text, std::size_t size) {
  return text ? few_values(random, size) : phicode_test::random_bytes(random, size);
}

TEST(phicode_kernels, KernelsEqualTheRulesForAnyLengthAndKey) {
  const std::uint64_t seed = phicode_test::test_seed();
  std::mt19937_64 random(seed);
  // Lengths about the 256 addends taken at once (170 input bytes), the 2048
  // pairs walked before the key goes on, and beyond.
  const std::vector<std::size_t> lengths = {0,    1,    2,    3,    169,  170,   171,  172,
                                            4095, 4096, 4097, 4098, 8193, 12289, 40001};
  for (const std::size_t length : lengths) {
    for (const bool text : {false, true}) {
      const bytes input = input_of_kind(random, text, length);
      for (std::int32_t key_length = 0; key_length <= 7; ++key_length) {
        const common::key_string key = phicode_test::random_key(random, key_length);
        const bytes plain = phicode_test::encode_by_rules(input, key);
        ASSERT_EQ(plain.size(), 3 * (length == 0 ? 1 : (length + 1) / 2));
        for (const auto* kernel : phicode_test::coder_kernels()) {
          ASSERT_EQ(phicode_test::encode(input, key, 0, kernel), plain)
              << kernel->name << ", length " << length << (text ? " (few values)" : " (random)")
              << ", key length " << key_length << ", " << phicode_test::seed_note(seed);
        }
      }
    }
  }
}

TEST(phicode_kernels, SpanSizesMixWithinOneStream) {
  // Spans far shorter and far longer than the walk's runs, on one coder:
  // the cycle positions, a held byte and the key's phase must carry across.
  const std::uint64_t seed = phicode_test::test_seed();
  std::mt19937_64 random(seed);
  const common::key_string key = phicode_test::random_key(random, 7);
  const bytes input = few_values(random, 60001);
  const bytes plain = phicode_test::encode_by_rules(input, key);
  for (const auto* kernel : phicode_test::coder_kernels()) {
    std::uniform_int_distribution<std::size_t> small(1, 300);
    std::uniform_int_distribution<std::size_t> large(250, 9000);
    block_coder coder(key, *kernel);
    const quv_test::coded out =
        quv_test::code_in_pieces_by(coder, input, [&](std::size_t, std::size_t) {
          return random() % 2 == 0 ? small(random) : large(random);
        });
    EXPECT_TRUE(out.within_bounds);
    EXPECT_EQ(out.bytes, plain) << kernel->name << ", " << phicode_test::seed_note(seed);
  }
}

}  // namespace
