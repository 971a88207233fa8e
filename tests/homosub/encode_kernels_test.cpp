// Every kernel against the reference on inputs made to reach the vector
// kernels' edges (long runs of one group character, whole blocks of one
// kind): same bytes, same state carried across calls, for every key length
// and for inputs cut at any place.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "code_in_pieces.hpp"
#include "homosub/encoder.hpp"
#include "homosub_test_support.hpp"
#include "substitution_reference.hpp"
#include "test_random.hpp"

namespace {

using homosub::encoder;
using homosub_test::bytes;
using kernel = encoder::kernel;

// Long runs of one group character, so that a gathered block holds up to 64
// of them and the counters wrap many times, mixed with other bytes.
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

// Whole 64-byte blocks that are all dropped, all one group character, all
// singles, or random: the gathered stretches then end exactly on a block, or
// hold no group character at all.
bytes block_patterns(std::mt19937_64& random, std::size_t count) {
  static constexpr std::string_view fills[] = {"\x80\xFF[{", "e", "bcd01", " Aa"};
  std::uniform_int_distribution<std::size_t> pattern(0, std::size(fills));
  bytes data;
  while (data.size() < count) {
    const std::size_t which = pattern(random);
    if (which == std::size(fills)) {
      const bytes noise = homosub_test::random_bytes(random, 64);
      data.insert(data.end(), noise.begin(), noise.end());
      continue;
    }
    for (std::size_t i = 0; i < 64; ++i) {
      data.push_back(static_cast<std::uint8_t>(fills[which][i % fills[which].size()]));
    }
  }
  data.resize(count);
  return data;
}

constexpr int input_kinds = 5;

bytes make_input(std::mt19937_64& random, int kind, std::size_t count) {
  switch (kind) {
    case 0:
      return homosub_test::random_bytes(random, count);
    case 1:
      return homosub_test::random_text(random, count, true);
    case 2:
      return group_runs(random, count);
    case 3:
      // Text that keeps every byte, which a vector kernel may code where it lies.
      return homosub_test::random_text(random, count, false);
    default:
      return block_patterns(random, count);
  }
}

const char* kind_name(int kind) {
  static constexpr const char* names[] = {"random bytes", "text", "group runs",
                                          "text without dropped bytes", "block patterns"};
  return names[kind];
}

// Codes `input` on `chosen`, each span's size drawn by `next_size`, and checks
// the bounds and that the end note counts every byte taken and dropped.
template <class NextSize>
bytes code_by(const common::key_string& key, const kernel& chosen,
              std::span<const std::uint8_t> input, NextSize next_size) {
  encoder coder(key, chosen);
  const quv_test::coded result = quv_test::code_in_pieces_by(coder, input, next_size);
  EXPECT_TRUE(result.within_bounds);
  const std::string note = coder.end_note();
  const std::size_t dropped = input.size() - result.bytes.size();
  if (dropped == 0) {
    EXPECT_EQ(note, "");
  } else {
    EXPECT_EQ(note.substr(0, note.find(" input bytes")),
              std::to_string(dropped) + " of " + std::to_string(input.size()));
  }
  return result.bytes;
}

bytes code_whole(const common::key_string& key, const kernel& chosen,
                 std::span<const std::uint8_t> input) {
  return code_by(key, chosen, input, [](std::size_t, std::size_t left) { return left; });
}

bytes reference(const common::key_string& key, std::span<const std::uint8_t> input) {
  return homosub_reference::encode(input, key);
}

class homosub_kernel : public testing::TestWithParam<const kernel*> {
 protected:
  void SetUp() override {
    if (!common::can_run(chosen().needs)) {
      GTEST_SKIP() << "homosub " << chosen().name << ": " << common::lacking(chosen().needs)
                   << " on this processor";
    }
  }
  const kernel& chosen() const { return *GetParam(); }
};

TEST_P(homosub_kernel, EveryLengthInOneGo) {
  const std::uint64_t seed = quv_test::test_seed();
  SCOPED_TRACE(quv_test::seed_note(seed));
  std::mt19937_64 random(seed);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) {
    lengths.push_back(n);
  }
  for (const std::size_t n : {511U, 512U, 513U, 4095U, 4096U, 4097U, 4159U, 4160U, 70000U}) {
    lengths.push_back(n);
  }
  for (const std::size_t n : lengths) {
    for (int kind = 0; kind < input_kinds; ++kind) {
      const auto key_length = static_cast<std::int32_t>(n % 8);
      const common::key_string key = quv_test::random_key(random, key_length);
      const bytes input = make_input(random, kind, n);
      ASSERT_EQ(code_whole(key, chosen(), input), reference(key, input))
          << n << " bytes of " << kind_name(kind) << ", key length " << key_length;
    }
  }
}

// Long stretches of text that keep every byte, under every key length: a
// vector kernel may code those where they lie, past the first few KiB of a
// call, with the key's place carried through; once with no byte dropped and
// once with a dropped byte every few thousand, which sends it back to
// gathering and then in place again.
TEST_P(homosub_kernel, LongKeptTextUnderAKey) {
  const std::uint64_t seed = quv_test::test_seed();
  SCOPED_TRACE(quv_test::seed_note(seed));
  std::mt19937_64 random(seed);
  for (const bool sparse_drops : {false, true}) {
    bytes input = homosub_test::random_text(random, 70000, false);
    if (sparse_drops) {
      for (std::size_t at = 5000; at < input.size(); at += 6007) {
        input[at] = '[';
      }
    }
    for (std::int32_t key_length = 1; key_length <= 7; ++key_length) {
      const common::key_string key = quv_test::random_key(random, key_length);
      const bytes expected = reference(key, input);
      EXPECT_EQ(code_whole(key, chosen(), input), expected)
          << (sparse_drops ? "sparse drops" : "no drops") << ", key length " << key_length;
      EXPECT_EQ(code_by(key, chosen(), input,
                        [](std::size_t, std::size_t left) {
                          return left < 9001 ? left : std::size_t{9001};
                        }),
                expected)
          << (sparse_drops ? "sparse drops" : "no drops") << ", spans of 9001, key length "
          << key_length;
    }
  }
}

// Every span size from 1 to 4097 over one input that has every kind in turn:
// spans start at every offset of a block and of the key's period.
TEST_P(homosub_kernel, EverySpanSize) {
  const std::uint64_t seed = quv_test::test_seed();
  SCOPED_TRACE(quv_test::seed_note(seed));
  std::mt19937_64 random(seed);
  bytes input;
  for (int kind = 0; kind < input_kinds; ++kind) {
    const bytes part = make_input(random, kind, 2500);
    input.insert(input.end(), part.begin(), part.end());
  }
  for (std::int32_t key_length = 0; key_length <= std::int32_t{common::key_string::max_length};
       ++key_length) {
    const common::key_string key = quv_test::random_key(random, key_length);
    const bytes expected = reference(key, input);
    for (std::size_t span = 1 + static_cast<std::size_t>(key_length); span <= 4097; span += 8) {
      ASSERT_EQ(code_by(key, chosen(), input, [span](std::size_t, std::size_t) { return span; }),
                expected)
          << "spans of " << span << ", key length " << key_length;
    }
  }
}

// Spans of mixed sizes, so that the kernel starts from every state that its
// scalar tail or an earlier call left behind.
TEST_P(homosub_kernel, PiecesOfMixedSizes) {
  const std::uint64_t seed = quv_test::test_seed();
  SCOPED_TRACE(quv_test::seed_note(seed));
  std::mt19937_64 random(seed);
  const std::vector<std::vector<std::size_t>> fixed_cuts = {
      {63, 1}, {64, 3, 64, 13}, {127, 1}, {4096, 63}, {4160, 1, 64}};
  std::uniform_int_distribution<std::size_t> cut(1, 300);
  for (std::int32_t key_length = 0; key_length <= std::int32_t{common::key_string::max_length};
       ++key_length) {
    const common::key_string key = quv_test::random_key(random, key_length);
    for (int kind = 0; kind < input_kinds; ++kind) {
      const bytes input = make_input(random, kind, 20000);
      const bytes expected = reference(key, input);
      std::vector<std::vector<std::size_t>> all_cuts = fixed_cuts;
      for (int draw = 0; draw < 4; ++draw) {
        std::vector<std::size_t> random_cuts(40);
        for (std::size_t& c : random_cuts) {
          c = cut(random);
        }
        all_cuts.push_back(random_cuts);
      }
      for (const std::vector<std::size_t>& cuts : all_cuts) {
        std::size_t turn = 0;
        ASSERT_EQ(code_by(key, chosen(), input,
                          [&](std::size_t, std::size_t) { return cuts[turn++ % cuts.size()]; }),
                  expected)
            << kind_name(kind) << ", key length " << key_length << ", first piece " << cuts.front()
            << " of " << cuts.size();
      }
    }
  }
}

// The processing loop's spans over one long input.
TEST_P(homosub_kernel, GivesTheReferenceInTheLoopSpans) {
  const std::uint64_t seed = quv_test::test_seed();
  SCOPED_TRACE(quv_test::seed_note(seed));
  std::mt19937_64 random(seed);
  for (int kind = 0; kind < input_kinds; ++kind) {
    const bytes input = make_input(random, kind, (std::size_t{1} << 20) + 17);
    const common::key_string key = quv_test::random_key(random, 7);
    EXPECT_EQ(code_by(key, chosen(), input,
                      [](std::size_t, std::size_t) { return std::size_t{128} << 10; }),
              reference(key, input))
        << kind_name(kind);
  }
}

std::vector<const kernel*> every_kernel() {
  std::vector<const kernel*> all;
  for (const kernel& k : homosub::encoder::kernels()) {
    all.push_back(&k);
  }
  return all;
}

std::string kernel_name(const testing::TestParamInfo<const kernel*>& param) {
  return std::string(param.param->name);
}

INSTANTIATE_TEST_SUITE_P(every, homosub_kernel, testing::ValuesIn(every_kernel()), kernel_name);

}  // namespace
