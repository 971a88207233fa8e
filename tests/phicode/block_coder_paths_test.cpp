// The coder's two-pass paths against its plain loop: all must give the same
// bytes for any input, key and split into spans.
#include <gtest/gtest.h>

#include <random>
#include <span>
#include <vector>

#include "phicode/block_coder.hpp"
#include "phicode_test_support.hpp"

namespace {

using phicode::coder_path;
using phicode_test::bytes;

bytes encode_on(coder_path path, std::span<const std::uint8_t> input, const common::key_string& key,
                std::size_t piece) {
  return phicode_test::encode(input, key, piece, path);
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

TEST(phicode_paths, TwoPassEqualsPlainForAnyLengthAndPieces) {
  const std::uint64_t seed = phicode_test::test_seed();
  std::mt19937_64 random(seed);
  // Lengths about the span size where the two passes start, the scratch
  // size, the addend period and beyond.
  const std::vector<std::size_t> lengths = {0,   1,    254,  255,  256,  257,  259,   840,
                                            841, 2047, 2048, 2049, 2050, 4097, 12289, 40001};
  const std::vector<std::size_t> pieces = {0, 1, 3, 256, 257, 1000, 2049, 4096};
  std::uniform_int_distribution<std::int32_t> key_length(0, 7);
  for (const std::size_t length : lengths) {
    for (const bool text : {false, true}) {
      const bytes input =
          text ? few_values(random, length) : phicode_test::random_bytes(random, length);
      const common::key_string key = phicode_test::random_key(random, key_length(random));
      const bytes plain = encode_on(coder_path::plain, input, key, 0);
      ASSERT_EQ(plain.size(), 3 * (length == 0 ? 1 : (length + 1) / 2));
      for (const std::size_t piece : pieces) {
        for (const coder_path path : {coder_path::fastest, coder_path::two_pass_portable}) {
          ASSERT_EQ(encode_on(path, input, key, piece), plain)
              << "length " << length << (text ? " (few values)" : " (random)") << ", pieces of "
              << piece << ", key length " << key.length << ", "
              << (path == coder_path::fastest ? "fastest" : "portable") << " path, "
              << phicode_test::seed_note(seed);
        }
      }
    }
  }
}

TEST(phicode_paths, PathsMixWithinOneStreamByPieceSize) {
  // Small spans take the plain loop and large ones the two passes, on one
  // coder: the cycle positions and the key phase must carry across.
  const std::uint64_t seed = phicode_test::test_seed();
  std::mt19937_64 random(seed);
  const common::key_string key = phicode_test::random_key(random, 7);
  const bytes input = few_values(random, 60000);
  std::uniform_int_distribution<std::size_t> small(0, 300);
  std::uniform_int_distribution<std::size_t> large(250, 9000);
  for (const coder_path path : {coder_path::fastest, coder_path::two_pass_portable}) {
    phicode::block_coder coder(key, path);
    bytes out;
    for (std::size_t done = 0; done < input.size();) {
      const std::size_t size =
          std::min(random() % 2 == 0 ? small(random) : large(random), input.size() - done);
      bytes chunk(coder.code_bound(size));
      const std::size_t written = coder.code({input.data() + done, size}, chunk.data());
      out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(written));
      done += size;
    }
    bytes tail(coder.close_bound());
    out.insert(out.end(), tail.begin(),
               tail.begin() + static_cast<std::ptrdiff_t>(coder.close(tail.data())));
    EXPECT_EQ(out, phicode_test::encode_by_rules(input, key)) << phicode_test::seed_note(seed);
  }
}

}  // namespace
