// The coder's fast paths against its plain path, which codes by the rules:
// all must give the same bytes for any input, key and split into spans.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "code_in_pieces.hpp"
#include "phicode/block_coder.hpp"
#include "phicode_test_support.hpp"

namespace {

using phicode::block_coder;
using phicode::coder_path;
using phicode_test::bytes;

constexpr coder_path fast_paths[] = {coder_path::fastest, coder_path::scalar};

std::string name_of(coder_path path) {
  return path == coder_path::fastest ? "fastest" : path == coder_path::scalar ? "scalar" : "plain";
}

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

TEST(phicode_paths, EveryPathRunsHere) {
  for (const coder_path path : {coder_path::fastest, coder_path::scalar, coder_path::plain}) {
    EXPECT_TRUE(block_coder::path_runs(path)) << name_of(path);
  }
}

TEST(phicode_paths, FastPathsEqualTheRulesForEverySpanSize) {
  const std::uint64_t seed = phicode_test::test_seed();
  std::mt19937_64 random(seed);
  // Odd, so that the last byte is completed; spans of up to 4097 bytes still
  // split it in three.
  constexpr std::size_t length = 12291;
  // One input of each kind and a key of each length, with the plain bytes
  // worked out once; span size n takes key length n mod 8 and the kind
  // (n / 8) mod 2, so that every kind meets every key length.
  std::vector<bytes> inputs;
  std::vector<common::key_string> keys;
  std::vector<bytes> plain;
  for (const bool text : {false, true}) {
    inputs.push_back(input_of_kind(random, text, length));
  }
  for (std::int32_t key_length = 0; key_length <= 7; ++key_length) {
    keys.push_back(phicode_test::random_key(random, key_length));
  }
  for (const bytes& input : inputs) {
    for (const common::key_string& key : keys) {
      plain.push_back(phicode_test::encode_by_rules(input, key));
    }
  }
  for (std::size_t span = 1; span <= 4097; ++span) {
    const std::size_t kind = span / 8 % 2;
    const std::size_t key_length = span % 8;
    for (const coder_path path : fast_paths) {
      ASSERT_EQ(phicode_test::encode(inputs[kind], keys[key_length], span, path),
                plain[8 * kind + key_length])
          << name_of(path) << " path, spans of " << span << ", "
          << (kind == 1 ? "few values" : "random bytes") << ", key length " << key_length << ", "
          << phicode_test::seed_note(seed);
    }
  }
}

TEST(phicode_paths, FastPathsEqualTheRulesForAnyLengthAndKey) {
  const std::uint64_t seed = phicode_test::test_seed();
  std::mt19937_64 random(seed);
  // Lengths about the key's period of 1260 output bytes (840 input bytes),
  // the 2048 pairs walked before the key goes on, and beyond.
  const std::vector<std::size_t> lengths = {0,    1,    2,    3,    839,  840,   841,
                                            4095, 4096, 4097, 4098, 8193, 12289, 40001};
  for (const std::size_t length : lengths) {
    for (const bool text : {false, true}) {
      const bytes input = input_of_kind(random, text, length);
      for (std::int32_t key_length = 0; key_length <= 7; ++key_length) {
        const common::key_string key = phicode_test::random_key(random, key_length);
        const bytes plain = phicode_test::encode_by_rules(input, key);
        ASSERT_EQ(plain.size(), 3 * (length == 0 ? 1 : (length + 1) / 2));
        for (const coder_path path : fast_paths) {
          ASSERT_EQ(phicode_test::encode(input, key, 0, path), plain)
              << name_of(path) << " path, length " << length
              << (text ? " (few values)" : " (random)") << ", key length " << key_length << ", "
              << phicode_test::seed_note(seed);
        }
      }
    }
  }
}

TEST(phicode_paths, SpanSizesMixWithinOneStream) {
  // Spans far shorter and far longer than the walk's runs, on one coder:
  // the cycle positions, a held byte and the key's phase must carry across.
  const std::uint64_t seed = phicode_test::test_seed();
  std::mt19937_64 random(seed);
  const common::key_string key = phicode_test::random_key(random, 7);
  const bytes input = few_values(random, 60001);
  const bytes plain = phicode_test::encode_by_rules(input, key);
  for (const coder_path path : fast_paths) {
    std::uniform_int_distribution<std::size_t> small(1, 300);
    std::uniform_int_distribution<std::size_t> large(250, 9000);
    block_coder coder(key, path);
    const quv_test::coded out =
        quv_test::code_in_pieces_by(coder, input, [&](std::size_t, std::size_t) {
          return random() % 2 == 0 ? small(random) : large(random);
        });
    EXPECT_TRUE(out.within_bounds);
    EXPECT_EQ(out.bytes, plain) << name_of(path) << " path, " << phicode_test::seed_note(seed);
  }
}

}  // namespace
