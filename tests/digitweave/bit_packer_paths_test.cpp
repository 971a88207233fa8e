// The VBMI and pdep loops against the plain one: the same bytes and the same
// state after every span, wherever the processor runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "code_in_pieces.hpp"
#include "common/cpu_features.hpp"
#include "digitweave/bit_packer.hpp"
#include "tests/digitweave/weave_test_support.hpp"

namespace {

using digitweave::digit_stream;
using digitweave::pack_path;
using digitweave::pack_state;
using digitweave::weave_coder;
using digitweave_test::random_bytes;
using digitweave_test::random_digits;
using digitweave_test::seed_note;
using digitweave_test::test_seed;
using digitweave_test::text_bytes;

using bytes = std::vector<std::uint8_t>;

// Every byte written, and the coder's state after each span and after close().
struct piece_run {
  quv_test::coded out;
  std::vector<pack_state> states;
};

template <typename NextSize>
piece_run weave_pieces(weave_coder& coder, std::span<const std::uint8_t> input,
                       NextSize next_size) {
  piece_run run;
  run.out = quv_test::code_in_pieces_by(coder, input, [&](std::size_t done, std::size_t left) {
    if (done > 0) {
      run.states.push_back(coder.state());
    }
    return next_size(done, left);
  });
  run.states.push_back(coder.state());
  return run;
}

void expect_same_run(const piece_run& fast, const piece_run& plain) {
  ASSERT_TRUE(fast.out.within_bounds);
  ASSERT_EQ(fast.out.bytes.size(), plain.out.bytes.size());
  const auto first =
      std::mismatch(fast.out.bytes.begin(), fast.out.bytes.end(), plain.out.bytes.begin());
  ASSERT_TRUE(first.first == fast.out.bytes.end())
      << "first differing output byte " << (first.first - fast.out.bytes.begin());
  ASSERT_EQ(fast.states.size(), plain.states.size());
  for (std::size_t i = 0; i < fast.states.size(); ++i) {
    const pack_state& f = fast.states[i];
    const pack_state& p = plain.states[i];
    ASSERT_EQ(f.current_byte, p.current_byte) << "after piece " << i;
    ASSERT_EQ(f.carry_bits, p.carry_bits) << "after piece " << i;
    ASSERT_EQ(f.carry_count, p.carry_count) << "after piece " << i;
    ASSERT_EQ(f.digit_index, p.digit_index) << "after piece " << i;
  }
}

TEST(digitweave_pack_path, FastestIsTheBestPathThisProcessorRuns) {
  using common::instruction_set;
  const pack_path best = common::worth_preferring(
                             common::needs(instruction_set::avx512bw, instruction_set::avx512vbmi))
                             ? pack_path::vbmi
                         : common::worth_preferring(common::needs(instruction_set::bmi2))
                             ? pack_path::pdep
                             : pack_path::plain;
  EXPECT_EQ(weave_coder().path(), best);
  EXPECT_TRUE(weave_coder::path_runs(pack_path::fastest));
  EXPECT_TRUE(weave_coder::path_runs(pack_path::plain));
  EXPECT_EQ(weave_coder(digit_stream, pack_path::plain).path(), pack_path::plain);
  EXPECT_EQ(weave_coder::path_runs(pack_path::vbmi),
            common::worth_preferring(
                common::needs(instruction_set::avx512bw, instruction_set::avx512vbmi)));
  EXPECT_EQ(weave_coder::path_runs(pack_path::pdep),
            common::worth_preferring(common::needs(instruction_set::bmi2)));
  // A path asked for runs if it can, and gives the plain loop otherwise.
  for (const pack_path path : {pack_path::vbmi, pack_path::pdep}) {
    EXPECT_EQ(weave_coder(digit_stream, path).path(),
              weave_coder::path_runs(path) ? path : pack_path::plain);
  }
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("avx512vbmi")) {
    EXPECT_FALSE(weave_coder::path_runs(pack_path::vbmi));
  }
  if (!__builtin_cpu_supports("bmi2")) {
    EXPECT_FALSE(weave_coder::path_runs(pack_path::pdep));
  }
#else
  EXPECT_FALSE(weave_coder::path_runs(pack_path::vbmi));
  EXPECT_FALSE(weave_coder::path_runs(pack_path::pdep));
#endif
}

// Streams of other lengths give other periods of the layout, other widths
// and other places where a period wraps inside a step or a group.
std::vector<std::vector<std::int32_t>> test_streams(std::mt19937_64& rng) {
  std::vector<std::vector<std::int32_t>> streams{
      std::vector<std::int32_t>(digit_stream.begin(), digit_stream.end()),
      std::vector<std::int32_t>(716, 0),
      std::vector<std::int32_t>(716, 9),
      {1},
      {8},
      {2, 9}};
  for (const std::size_t size : {3, 5, 7, 8, 9, 13, 63, 65, 100, 715, 716}) {
    streams.push_back(random_digits(rng, size));
  }
  return streams;
}

// Each fast path, skipped where this build or processor does not run it.
class fast_path_test : public ::testing::TestWithParam<pack_path> {
 protected:
  void SetUp() override {
    if (!weave_coder::path_runs(GetParam())) {
      GTEST_SKIP() << "this build or processor does not run this path";
    }
  }
};

TEST_P(fast_path_test, GivesThePlainBytesAndStates) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 rng(seed);
  const pack_path path = GetParam();
  for (const auto& digits : test_streams(rng)) {
    SCOPED_TRACE("stream of " + std::to_string(digits.size()) + " digits, first " +
                 std::to_string(digits[0]));
    std::vector<std::size_t> lengths{0,  1,  7,  8,   15,  16,  17,  23,  24,  25,  31,
                                     63, 64, 65, 127, 128, 191, 192, 193, 255, 256, 1000};
    for (int i = 0; i < 6; ++i) {
      lengths.push_back(static_cast<std::size_t>(rng() % 5000));
    }
    // Past the 4096-byte chunks the pdep loop tweaks its input in, and
    // past a few periods of the vector tables.
    lengths.push_back(20000 + static_cast<std::size_t>(rng() % 1000));
    for (const std::size_t n : lengths) {
      const bytes input = random_bytes(rng, n);
      // One go; sizes around the least that each fast loop takes on, and
      // random sizes.
      for (const std::size_t size :
           {n, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{24}, std::size_t{33},
            std::size_t{191}, std::size_t{192}, std::size_t{257}, std::size_t{4099}}) {
        SCOPED_TRACE("n " + std::to_string(n) + ", pieces of " + std::to_string(size));
        weave_coder coder(digits, path);
        weave_coder plain(digits, pack_path::plain);
        const auto pieces = [size](std::size_t, std::size_t) { return size; };
        expect_same_run(weave_pieces(coder, input, pieces), weave_pieces(plain, input, pieces));
      }
      for (const std::size_t spread : {40, 300, 3000}) {
        SCOPED_TRACE("n " + std::to_string(n) + ", random pieces below " + std::to_string(spread));
        const std::uint64_t piece_seed = rng();
        std::mt19937_64 fast_sizes(piece_seed);
        std::mt19937_64 plain_sizes(piece_seed);
        weave_coder coder(digits, path);
        weave_coder plain(digits, pack_path::plain);
        expect_same_run(
            weave_pieces(coder, input,
                         [&](std::size_t, std::size_t) { return 1 + fast_sizes() % spread; }),
            weave_pieces(plain, input,
                         [&](std::size_t, std::size_t) { return 1 + plain_sizes() % spread; }));
      }
    }
  }
}

// Every span size from 1 to 4097 over the same input, random and text, so
// that spans end at every place of a step, a group and a byte's bits.
TEST_P(fast_path_test, GivesThePlainBytesForEverySpanSize) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 rng(seed);
  const std::size_t length = 9000 + static_cast<std::size_t>(rng() % 1000);
  const bytes inputs[] = {random_bytes(rng, length), text_bytes(rng, length)};
  const pack_path path = GetParam();
  for (const bytes& input : inputs) {
    weave_coder plain(digit_stream, pack_path::plain);
    const bytes expected = quv_test::code_in_pieces(plain, input).bytes;
    for (std::size_t size = 1; size <= 4097; ++size) {
      weave_coder coder(digit_stream, path);
      const quv_test::coded out = quv_test::code_in_pieces(coder, input, size);
      ASSERT_TRUE(out.within_bounds) << "spans of " << size;
      ASSERT_EQ(out.bytes, expected) << "spans of " << size;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(digitweave_pack_path, fast_path_test,
                         ::testing::Values(pack_path::vbmi, pack_path::pdep),
                         [](const ::testing::TestParamInfo<pack_path>& param) {
                           return param.param == pack_path::vbmi ? "vbmi" : "pdep";
                         });

}  // namespace
