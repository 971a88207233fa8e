// The vector loop against the plain loop: same bytes, same state carried
// across calls, for every key length and for inputs cut at any place.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "homosub/substitution_coder.hpp"
#include "homosub_test_support.hpp"

namespace {

using homosub::substitution_coder;
using homosub_test::bytes;

// Codes `input` in the pieces `cuts` gives (repeated until the input ends),
// checking the bound and the bytes read after every call.
bytes encode_in_pieces(const common::key_string& key, substitution_coder::path path,
                       std::span<const std::uint8_t> input, const std::vector<std::size_t>& cuts) {
  substitution_coder coder(key, path);
  bytes out;
  std::size_t at = 0;
  for (std::size_t turn = 0; at < input.size(); ++turn) {
    const std::size_t piece = std::min(cuts[turn % cuts.size()], input.size() - at);
    // Exactly code_bound bytes, so the sanitizer sees any write past it.
    bytes buffer(coder.code_bound(piece));
    const std::size_t written = coder.code(input.subspan(at, piece), buffer.data());
    EXPECT_LE(written, buffer.size());
    buffer.resize(written);
    out.insert(out.end(), buffer.begin(), buffer.end());
    at += piece;
    EXPECT_EQ(coder.bytes_read(), at);
  }
  EXPECT_EQ(coder.close_bound(), 0U);
  return out;
}

// Long runs of one group character, so that one block holds up to 64 of
// them and the counters wrap many times, mixed with other bytes.
bytes group_runs(std::mt19937_64& random, std::size_t count) {
  static constexpr std::string_view groups = " AEINOSTaeinost";
  static constexpr std::string_view others = "xQ0\r\n.\x80[\xFF";
  std::uniform_int_distribution<std::size_t> group(0, groups.size() - 1);
  std::uniform_int_distribution<std::size_t> other(0, others.size() - 1);
  std::uniform_int_distribution<std::size_t> run(1, 150);
  std::uniform_int_distribution<int> percent(0, 99);
  bytes data;
  while (data.size() < count) {
    const int pick = percent(random);
    const char value = pick < 70 ? groups[group(random)] : others[other(random)];
    data.insert(data.end(), pick < 40 ? run(random) : 1, static_cast<std::uint8_t>(value));
  }
  data.resize(count);
  return data;
}

std::string path_note() {
  return substitution_coder::path_runs(substitution_coder::path::avx512)
             ? "vector loop against plain loop"
             : "no vector loop on this CPU: plain against plain";
}

bytes make_input(std::mt19937_64& random, int kind, std::size_t count) {
  switch (kind) {
    case 0:
      return homosub_test::random_bytes(random, count);
    case 1:
      return homosub_test::random_text(random, count, true);
    default:
      return group_runs(random, count);
  }
}

TEST(homosub_coder_paths, EveryLengthInOneGo) {
  const std::uint64_t seed = homosub_test::test_seed();
  SCOPED_TRACE(homosub_test::seed_note(seed));
  SCOPED_TRACE(path_note());
  std::mt19937_64 random(seed);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 260; ++n) {
    lengths.push_back(n);
  }
  for (const std::size_t n : {511U, 512U, 513U, 4095U, 4096U, 4097U, 70000U}) {
    lengths.push_back(n);
  }
  for (const std::size_t n : lengths) {
    for (int kind = 0; kind < 3; ++kind) {
      const std::int32_t key_length = static_cast<std::int32_t>(n % 8);
      const common::key_string key = homosub_test::random_key(random, key_length);
      const bytes input = make_input(random, kind, n);
      const std::vector<std::size_t> whole = {std::max<std::size_t>(n, 1)};
      ASSERT_EQ(encode_in_pieces(key, substitution_coder::path::fastest, input, whole),
                encode_in_pieces(key, substitution_coder::path::plain, input, whole))
          << "length " << n << ", input kind " << kind << ", key length " << key_length;
    }
  }
}

// Pieces that start blocks at every offset of the key's period and leave
// plain tails between vector blocks.
TEST(homosub_coder_paths, PiecesOfAnySize) {
  const std::uint64_t seed = homosub_test::test_seed();
  SCOPED_TRACE(homosub_test::seed_note(seed));
  SCOPED_TRACE(path_note());
  std::mt19937_64 random(seed);
  const std::vector<std::vector<std::size_t>> fixed_cuts = {
      {1}, {63}, {64}, {65}, {127, 1}, {128}, {200}, {64, 3, 64, 13}, {4097}};
  std::uniform_int_distribution<std::size_t> cut(1, 300);
  for (std::int32_t key_length = 0; key_length <= common::key_string::max_length; ++key_length) {
    const common::key_string key = homosub_test::random_key(random, key_length);
    for (int kind = 0; kind < 3; ++kind) {
      const bytes input = make_input(random, kind, 20000);
      const bytes plain = encode_in_pieces(key, substitution_coder::path::plain, input, {20000});
      std::vector<std::vector<std::size_t>> all_cuts = fixed_cuts;
      for (int draw = 0; draw < 4; ++draw) {
        std::vector<std::size_t> random_cuts(40);
        for (std::size_t& c : random_cuts) {
          c = cut(random);
        }
        all_cuts.push_back(random_cuts);
      }
      for (const std::vector<std::size_t>& cuts : all_cuts) {
        ASSERT_EQ(encode_in_pieces(key, substitution_coder::path::fastest, input, cuts), plain)
            << "key length " << key_length << ", input kind " << kind << ", first piece "
            << cuts.front() << " of " << cuts.size();
      }
    }
  }
}

}  // namespace
