// The pdep loop against the plain one: both must give the same bytes, the
// same counts and the same state, span by span.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "digitweave/bit_packer.hpp"
#include "tests/digitweave/weave_test_support.hpp"

namespace {

using digitweave::digit_stream;
using digitweave::pack_path;
using digitweave::weave_coder;
using digitweave_test::random_bytes;
using digitweave_test::random_digits;
using digitweave_test::seed_note;
using digitweave_test::test_seed;

using bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t guard = 0xEE;

// Codes `input` in the pieces that next_size gives, checking each piece's
// writes stay within code_bound; returns every byte written.
struct piece_run {
  bytes out;
  std::vector<std::size_t> written;  // by each code(), then by close()
  std::vector<digitweave::pack_state> states;
};

template <typename NextSize>
piece_run weave_pieces(weave_coder& coder, std::span<const std::uint8_t> input,
                       NextSize next_size) {
  piece_run run;
  std::size_t at = 0;
  do {
    const std::size_t size = std::min(next_size(), input.size() - at);
    bytes buffer(coder.code_bound(size) + 8, guard);
    const std::size_t n = coder.code(input.subspan(at, size), buffer.data());
    EXPECT_LE(n, coder.code_bound(size));
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(coder.code_bound(size)),
                            buffer.end(), [](std::uint8_t b) { return b == guard; }))
        << "wrote past code_bound at input byte " << at;
    run.out.insert(run.out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    run.written.push_back(n);
    run.states.push_back(coder.state());
    at += size;
  } while (at < input.size());
  bytes buffer(coder.close_bound());
  const std::size_t n = coder.close(buffer.data());
  run.out.insert(run.out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  run.written.push_back(n);
  return run;
}

void expect_same_run(const piece_run& fast, const piece_run& plain) {
  ASSERT_EQ(fast.out.size(), plain.out.size());
  const auto first = std::mismatch(fast.out.begin(), fast.out.end(), plain.out.begin());
  ASSERT_TRUE(first.first == fast.out.end())
      << "first differing output byte " << (first.first - fast.out.begin());
  ASSERT_EQ(fast.written, plain.written);
  ASSERT_EQ(fast.states.size(), plain.states.size());
  for (std::size_t i = 0; i < fast.states.size(); ++i) {
    const auto& f = fast.states[i];
    const auto& p = plain.states[i];
    ASSERT_EQ(f.current_byte, p.current_byte) << "after piece " << i;
    ASSERT_EQ(f.carry_bits, p.carry_bits) << "after piece " << i;
    ASSERT_EQ(f.carry_count, p.carry_count) << "after piece " << i;
    ASSERT_EQ(f.digit_index, p.digit_index) << "after piece " << i;
  }
}

TEST(digitweave_pack_path, FastestUsesPdepWhereTheCpuRunsItWellAndPlainNever) {
  EXPECT_EQ(weave_coder().deposits(), weave_coder::deposit_available());
  EXPECT_FALSE(weave_coder(digit_stream, pack_path::plain).deposits());
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("bmi2")) {
    EXPECT_FALSE(weave_coder::deposit_available());
  }
#else
  EXPECT_FALSE(weave_coder::deposit_available());
#endif
}

TEST(digitweave_pack_path, PdepAndPlainGiveTheSameBytesAndStates) {
  if (!weave_coder::deposit_available()) {
    GTEST_SKIP() << "no fast pdep on this CPU: only the plain loop runs";
  }
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 rng(seed);

  std::vector<std::vector<std::int32_t>> streams{
      std::vector<std::int32_t>(digit_stream.begin(), digit_stream.end()),
      std::vector<std::int32_t>(716, 0),
      std::vector<std::int32_t>(716, 9),
      {1},
      {8},
      {2, 9}};
  // Streams of every short length, where a period is not a whole number of
  // groups, and longer ones.
  for (const std::size_t size : {3, 5, 7, 8, 9, 13, 100, 715, 716}) {
    streams.push_back(random_digits(rng, size));
  }

  for (const auto& digits : streams) {
    SCOPED_TRACE("stream of " + std::to_string(digits.size()) + " digits, first " +
                 std::to_string(digits[0]));
    std::vector<std::size_t> lengths{0, 1, 7, 8, 15, 16, 17, 23, 24, 25, 31, 63, 64, 65, 1000};
    for (int i = 0; i < 6; ++i) {
      lengths.push_back(static_cast<std::size_t>(rng() % 5000));
    }
    // Past the 4096-byte chunks the pdep loop tweaks its input in.
    lengths.push_back(20000 + static_cast<std::size_t>(rng() % 1000));
    for (const std::size_t n : lengths) {
      const bytes input = random_bytes(rng, n);
      // One go, sizes around the 16 bytes the pdep loop needs and past its
      // chunks, and random sizes with empty pieces.
      for (const std::size_t size : {n, std::size_t{15}, std::size_t{16}, std::size_t{17},
                                     std::size_t{24}, std::size_t{33}, std::size_t{4099}}) {
        SCOPED_TRACE("n " + std::to_string(n) + ", pieces of " + std::to_string(size));
        weave_coder fast(digits);
        weave_coder plain(digits, pack_path::plain);
        ASSERT_TRUE(fast.deposits());
        expect_same_run(weave_pieces(fast, input, [size] { return size; }),
                        weave_pieces(plain, input, [size] { return size; }));
      }
      for (const std::size_t spread : {40, 300}) {
        SCOPED_TRACE("n " + std::to_string(n) + ", random pieces below " + std::to_string(spread));
        const std::uint64_t piece_seed = rng();
        std::mt19937_64 fast_sizes(piece_seed);
        std::mt19937_64 plain_sizes(piece_seed);
        weave_coder fast(digits);
        weave_coder plain(digits, pack_path::plain);
        expect_same_run(weave_pieces(fast, input, [&] { return fast_sizes() % spread; }),
                        weave_pieces(plain, input, [&] { return plain_sizes() % spread; }));
      }
    }
  }
}

}  // namespace
