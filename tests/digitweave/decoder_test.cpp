#include "digitweave/decoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "code_in_pieces.hpp"
#include "digitweave/weave_layout.hpp"
#include "tests/digitweave/weave_reference.hpp"
#include "tests/digitweave/weave_test_support.hpp"

namespace {

using digitweave::decoder;
using digitweave_test::random_bytes;
using digitweave_test::seed_note;
using digitweave_test::test_seed;
using digitweave_test::text_bytes;
using digitweave_test::weave;

using bytes = std::vector<std::uint8_t>;
namespace reference = digitweave_reference;

struct decoded {
  bytes out;
  std::optional<std::string> failure;
  bool within_bounds = true;
};

decoded unweave(const digitweave::decoder::kernel& kernel, std::span<const std::uint8_t> in,
                std::size_t span = 0) {
  decoder coder(kernel);
  const quv_test::coded out = quv_test::code_in_pieces(coder, in, span);
  return {out.bytes, coder.failure(), out.within_bounds};
}

std::string at_byte(std::uint64_t offset) {
  return "not digitweave output, or damaged, at byte " + std::to_string(offset);
}

// Every decoder kernel this processor runs, by name.
std::vector<const digitweave::decoder::kernel*> runnable_kernels() {
  std::vector<const digitweave::decoder::kernel*> kernels;
  for (const digitweave::decoder::kernel& kernel : digitweave::decoder::kernels()) {
    if (common::can_run(kernel.needs)) {
      kernels.push_back(&kernel);
    }
  }
  return kernels;
}

TEST(digitweave_unweave, GivesBackWhatWasWoven) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 rng(seed);
  bytes every_value(256 * 3);
  for (std::size_t i = 0; i < every_value.size(); ++i) {
    every_value[i] = static_cast<std::uint8_t>(i);
  }
  std::vector<bytes> inputs = {{}, every_value, text_bytes(rng, 70001)};
  for (const std::size_t n : {1, 2, 3, 7, 358, 485, 626, 627, 970, 4097, 1024 * 1024 + 5}) {
    inputs.push_back(random_bytes(rng, n));
  }
  for (const auto* kernel : runnable_kernels()) {
    for (const bytes& input : inputs) {
      SCOPED_TRACE(std::string(kernel->name) + ", n " + std::to_string(input.size()));
      const bytes woven = weave(input);
      for (const std::size_t span : {0, 1, 7, 8, 9, 4096}) {
        if (span != 0 && input.size() > 100000) {
          continue;
        }
        const decoded back = unweave(*kernel, woven, span);
        ASSERT_EQ(back.failure, std::nullopt) << "spans of " << span;
        ASSERT_TRUE(back.within_bounds);
        ASSERT_EQ(back.out, input) << "spans of " << span;
      }
    }
  }
}

// A byte of the woven file with `mask` flipped.
bytes flipped(bytes woven, std::size_t at, std::uint8_t mask) {
  woven[at] ^= mask;
  return woven;
}

// A woven file of n bytes whose last byte holds fill bits, for some n near
// `from`, with its length.
std::uint64_t input_with_fill(std::uint64_t from) {
  for (std::uint64_t n = from;; ++n) {
    if (digitweave::layout::first_bit(digitweave::woven_length(n)) > 8 * n) {
      return n;
    }
  }
}

// An n near `from` whose woven file, one byte longer with its code bits
// right and no data bits set, is no woven file.
std::uint64_t input_that_cannot_grow(std::uint64_t from) {
  for (std::uint64_t n = from;; ++n) {
    const std::uint64_t m = digitweave::woven_length(n);
    const std::uint64_t bits = digitweave::layout::first_bit(m + 1);
    if (digitweave::woven_length(bits / 8) != m + 1) {
      return n;
    }
  }
}

TEST(digitweave_unweave, NamesTheFirstByteThatDoesNotDecode) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 rng(seed);
  const bytes good = weave(random_bytes(rng, 5000));
  const std::size_t m = good.size();
  const std::uint64_t with_fill = input_with_fill(3000);
  const bytes filled = weave(random_bytes(rng, with_fill));
  const std::uint64_t short_n = input_that_cannot_grow(2000);
  bytes longer = weave(random_bytes(rng, short_n));
  longer.push_back(digitweave::layout::at(longer.size()).code);
  // The lowest code bit of byte k, right above its data bits.
  const auto code_bit = [](std::size_t k) {
    return static_cast<std::uint8_t>(1u << (digitweave::layout::at(k).width - 1u));
  };
  struct row {
    std::string name;
    bytes woven;
    std::uint64_t offset;
  };
  const std::vector<row> rows = {
      {"a code bit flipped in the first byte", flipped(good, 0, 0x40), 0},
      {"a code bit flipped in the middle", flipped(good, 2999, code_bit(2999)), 2999},
      {"a code bit flipped in the last byte", flipped(good, m - 1, code_bit(m - 1)), m - 1},
      {"a fill bit flipped", flipped(filled, filled.size() - 1, 0x01), filled.size() - 1},
      {"a byte more, no input gives that length", longer, longer.size() - 1},
      {"one byte alone", {0x60}, 0},
      {"two code bits wrong at once, the first named",
       flipped(flipped(good, 40, code_bit(40)), 900, code_bit(900)), 40},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The reference agrees on where, so that the row tests what it says.
    const reference::unwoven expected = reference::unweave(r.woven);
    ASSERT_NE(expected.error, reference::fault::none);
    ASSERT_EQ(expected.offset, r.offset);
    for (const auto* kernel : runnable_kernels()) {
      for (const std::size_t span : {0, 1, 13, 4096}) {
        const decoded back = unweave(*kernel, r.woven, span);
        EXPECT_EQ(back.failure, at_byte(r.offset)) << kernel->name << ", spans of " << span;
      }
    }
  }
}

// Cut at every length short of the whole: each cut either is itself the
// woven file of a shorter input (its bits past the last whole byte 0) or
// fails at its last byte, as the reference says.
TEST(digitweave_unweave, TruncatedFilesFailAtTheirLastByte) {
  const bytes woven = weave(random_bytes(300, 0x7E57));
  for (const auto* kernel : runnable_kernels()) {
    for (std::size_t size = 1; size < woven.size(); ++size) {
      const auto cut = std::span<const std::uint8_t>(woven).first(size);
      const reference::unwoven expected = reference::unweave(cut);
      const decoded back = unweave(*kernel, cut, 64);
      if (expected.error == reference::fault::none) {
        EXPECT_EQ(back.failure, std::nullopt) << "cut to " << size;
        EXPECT_EQ(back.out, expected.out) << "cut to " << size;
      } else {
        EXPECT_EQ(expected.offset, size - 1);
        EXPECT_EQ(back.failure, at_byte(size - 1)) << kernel->name << ", cut to " << size;
      }
    }
  }
}

// After the first fault, nothing more is written, whatever follows.
TEST(digitweave_unweave, WritesNothingAfterTheFault) {
  const bytes good = weave(random_bytes(4000, 99));
  const bytes bad = flipped(good, 1000, 0x40 | 0x20);
  for (const auto* kernel : runnable_kernels()) {
    decoder coder(*kernel);
    bytes out(coder.code_bound(1200));
    const std::size_t first = coder.code(std::span(bad).first(1200), out.data());
    ASSERT_TRUE(coder.failure().has_value());
    EXPECT_LE(first, 1000u);
    EXPECT_EQ(coder.code(std::span(bad).subspan(1200), out.data()), 0u);
    EXPECT_EQ(coder.close(out.data()), 0u);
    EXPECT_EQ(coder.failure(), at_byte(1000)) << kernel->name;
  }
}

TEST(digitweave_unweave, EmptyFileIsEmptyOutput) {
  for (const auto* kernel : runnable_kernels()) {
    const decoded back = unweave(*kernel, {});
    EXPECT_EQ(back.failure, std::nullopt);
    EXPECT_TRUE(back.out.empty());
  }
}

// Random bytes, and woven bytes with a random byte changed: every kernel
// agrees with the reference on whether and where it fails, and on the bytes
// where it does not.
TEST(digitweave_unweave, AgreesWithTheReferenceOnAnyBytes) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 rng(seed);
  const bytes woven = weave(random_bytes(rng, 3000));
  for (int round = 0; round < 200; ++round) {
    bytes in = round % 2 == 0 ? random_bytes(rng, rng() % 40) : woven;
    if (round % 2 != 0) {
      in[rng() % in.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    }
    const reference::unwoven expected = reference::unweave(in);
    for (const auto* kernel : runnable_kernels()) {
      const decoded back = unweave(*kernel, in, 1 + rng() % 600);
      if (expected.error == reference::fault::none) {
        ASSERT_EQ(back.failure, std::nullopt) << kernel->name << ", round " << round;
        ASSERT_EQ(back.out, expected.out) << kernel->name << ", round " << round;
      } else {
        ASSERT_EQ(back.failure, at_byte(expected.offset)) << kernel->name << ", round " << round;
      }
    }
  }
}

TEST(digitweave_unweave, KernelsEndWithTheScalarKernel) {
  const auto table = digitweave::decoder::kernels();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.back().name, "scalar");
  EXPECT_EQ(table.back().needs, 0u);
}

}  // namespace
