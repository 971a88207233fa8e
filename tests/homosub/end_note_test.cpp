// homosub's end note counts the bytes that gave no code, on every kernel and
// whatever the spans: the note the program prints from it is tested with the
// program.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <string>

#include "code_in_pieces.hpp"
#include "common/cpu_features.hpp"
#include "homosub/encoder.hpp"
#include "homosub_test_support.hpp"

namespace {

using homosub::encoder;
using homosub_test::bytes;
using kernel = encoder::kernel;

std::string note_after(const kernel& chosen, const bytes& input, std::size_t span) {
  encoder coder(homosub_test::make_key("k3y"), chosen);
  quv_test::code_in_pieces_by(coder, input, [span](std::size_t, std::size_t) { return span; });
  return coder.end_note();
}

void expect_dropped_counted(const kernel& chosen) {
  const std::uint64_t seed = homosub_test::test_seed();
  SCOPED_TRACE(homosub_test::seed_note(seed));
  std::mt19937_64 random(seed);
  const bytes input = homosub_test::random_bytes(random, 100000);
  const auto dropped =
      static_cast<std::size_t>(std::count_if(input.begin(), input.end(), homosub_test::is_dropped));
  const std::string expected = std::to_string(dropped) +
                               " of 100000 input bytes were dropped and cannot be recovered "
                               "from this file\n";
  for (const std::size_t span : {1U, 63U, 64U, 4097U, 131072U}) {
    EXPECT_EQ(note_after(chosen, input, span), expected) << "spans of " << span;
  }
}

TEST(homosub_end_note, counts_dropped_bytes_on_every_kernel) {
  for (const kernel& k : homosub::encoder::kernels()) {
    SCOPED_TRACE(k.name);
    if (!common::can_run(k.needs)) {
      std::cout << "skipped " << k.name << ": " << common::lacking(k.needs) << "\n";
      continue;
    }
    expect_dropped_counted(k);
  }
}

TEST(homosub_end_note, is_empty_when_nothing_was_dropped) {
  std::mt19937_64 random(7);
  const bytes text = homosub_test::random_text(random, 5000, false);
  for (const kernel& k : homosub::encoder::kernels()) {
    if (common::can_run(k.needs)) {
      EXPECT_EQ(note_after(k, text, 4096), "") << k.name;
      EXPECT_EQ(note_after(k, {}, 1), "") << k.name;
    }
  }
}

}  // namespace
