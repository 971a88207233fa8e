/*
 * Checks the reference decoder against the encoder and against codes built by hand from the
 * substitution table. Random texts must survive encoding and decoding, both with a position list
 * and with plain counting. The other tests each provoke one kind of error and compare the reported
 * index as well as the error itself, since a caller relies on it to find the bad code or position.
 * Codes built by hand use a null key, or a key byte added by hand, so that the decoder sees
 * exactly the intended code.
 */
#include "tests/homosub/unsubstitution.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "homosub/substitution.hpp"
#include "homosub_test_support.hpp"

namespace {

using homosub::substitution_table;
using homosub::unsubstitute;
using homosub::unsubstitution_error;
using homosub_test::bytes;
using homosub_test::encode;

TEST(homosub_decoder, RoundTripsRandomTextAndKeys) {
  const std::uint64_t seed = homosub_test::test_seed();
  SCOPED_TRACE(homosub_test::seed_note(seed));
  std::mt19937_64 random(seed);
  // Both bounds are included, so a round may draw length 0, the null key, for which unmix returns
  // the code unchanged.
  std::uniform_int_distribution<std::int32_t> length(0, common::key_string::max_length);
  for (int round = 0; round < 40; ++round) {
    const common::key_string key = homosub_test::random_key(random, length(random));
    SCOPED_TRACE("round " + std::to_string(round));

    const bytes text = homosub_test::random_text(random, 3000, true);
    const homosub::unsubstitution_result decoded =
        unsubstitute(encode(key, text), key, homosub_test::kept_positions(text));
    EXPECT_EQ(decoded.error, unsubstitution_error::none) << describe(decoded.error);
    EXPECT_EQ(decoded.bytes, homosub_test::kept_bytes(text));

    // The overload without positions counts 1, 2, 3, so it gives the text back only if the encoder
    // dropped nothing; comparing with the whole of plain relies on that.
    const bytes plain = homosub_test::random_text(random, 3000, false);
    const homosub::unsubstitution_result consecutive = unsubstitute(encode(key, plain), key);
    EXPECT_EQ(consecutive.error, unsubstitution_error::none) << describe(consecutive.error);
    EXPECT_EQ(consecutive.bytes, plain);
  }
}

// Every code nobody owns, found from the table: rejected at its place, with
// the bytes before it decoded.
TEST(homosub_decoder, RejectsCodesNobodyOwns) {
  std::vector<bool> owned(256, false);
  for (const homosub::substitution_entry& entry : substitution_table) {
    if (entry.kind == homosub::entry_kind::single) {
      owned[entry.code] = true;
    }
    // The kind is tested in the loop condition, so an entry that is not a group marks nothing
    // here.
    for (std::int32_t k = 0; entry.kind == homosub::entry_kind::group && k < entry.group_size;
         ++k) {
      owned[static_cast<std::size_t>(entry.first_code + k)] = true;
    }
  }
  const common::key_string key = homosub_test::make_key({0x21, 0x9C});
  const bytes start = encode(key, homosub_test::to_bytes("Hi"));
  int rejected = 0;
  for (int code = 0; code < 256; ++code) {
    if (owned[static_cast<std::size_t>(code)]) {
      continue;
    }
    bytes coded = start;
    // The cast wraps as the decoder does: code 0xF0 is stored as 0x11, and taking 0x21 off gives
    // 0xF0 again.
    coded.push_back(static_cast<std::uint8_t>(code + 0x21));  // offset 2 adds the first key code
    const homosub::unsubstitution_result result = unsubstitute(coded, key);
    EXPECT_EQ(result.error, unsubstitution_error::unowned_code) << "code " << code;
    EXPECT_EQ(result.error_index, 2U);
    EXPECT_EQ(result.bytes, homosub_test::to_bytes("Hi"));
    ++rejected;
  }
  // Fixes the number of owned codes at 174, so 82 must have been rejected; a table that gains or
  // loses a code fails here, and so does a loop that skipped everything.
  EXPECT_EQ(rejected, 256 - 174);
}

TEST(homosub_decoder, RejectsGroupCodesOutOfRotation) {
  const homosub::substitution_entry& space = substitution_table[' '];
  const homosub::substitution_entry& e = substitution_table['e'];
  const auto code = [](std::uint8_t first, int k) { return static_cast<std::uint8_t>(first + k); };
  struct rotation {
    const char* name;
    bytes coded;
    std::size_t error_index;
  };
  // With a null key these are the bare codes. The third code in "too early" is wrong only because
  // the group of 'e' has more than two codes; with two, the turn would rightly be back at the
  // first. In "another group's step" the space advances its own counter alone, so 'e' still
  // expects its first code and the error falls at index 1.
  const std::vector<rotation> rotations = {
      {"a space's second code first", {code(space.first_code, 1)}, 0},
      {"a code repeated", {code(e.first_code, 0), code(e.first_code, 0)}, 1},
      {"a code skipped", {code(e.first_code, 0), code(e.first_code, 2)}, 1},
      {"the lowest code again too early",
       {code(e.first_code, 0), code(e.first_code, 1), code(e.first_code, 0)},
       2},
      {"another group's step", {code(space.first_code, 0), code(e.first_code, 1)}, 1},
  };
  for (const rotation& r : rotations) {
    const homosub::unsubstitution_result result = unsubstitute(r.coded, common::key_string{});
    EXPECT_EQ(result.error, unsubstitution_error::out_of_rotation) << r.name;
    EXPECT_EQ(result.error_index, r.error_index) << r.name;
  }

  // One code more than the group holds: the last is the first code again, which passes only if the
  // counter wraps to 0.
  bytes full_turn;
  for (int k = 0; k <= e.group_size; ++k) {
    full_turn.push_back(code(e.first_code, k % e.group_size));
  }
  const homosub::unsubstitution_result turned = unsubstitute(full_turn, common::key_string{});
  EXPECT_EQ(turned.error, unsubstitution_error::none);
  EXPECT_EQ(turned.bytes, bytes(full_turn.size(), 'e'));
}

TEST(homosub_decoder, RejectsPositionsThatDoNotFit) {
  const common::key_string key = homosub_test::make_key({0x05});
  const bytes coded = encode(key, homosub_test::to_bytes("abc"));
  struct misfit {
    const char* name;
    std::vector<std::int64_t> positions;
    std::size_t error_index;
  };
  // There are three codes, so a list of the wrong length fails at the shorter of the two lengths:
  // 2 for two positions, 3 for four, 0 for none. The others have the right length and fail at the
  // first position not above the one before it, or not above 0 at the start.
  const std::vector<misfit> misfits = {
      {"too few", {1, 2}, 2},    {"too many", {1, 2, 3, 4}, 3}, {"none", {}, 0},
      {"zero", {0, 1, 2}, 0},    {"negative", {-5, 1, 2}, 0},   {"repeated", {1, 2, 2}, 2},
      {"falling", {1, 3, 2}, 2},
  };
  for (const misfit& m : misfits) {
    const homosub::unsubstitution_result result = unsubstitute(coded, key, m.positions);
    EXPECT_EQ(result.error, unsubstitution_error::positions_misfit) << m.name;
    EXPECT_EQ(result.error_index, m.error_index) << m.name;
    // The list is checked before any code is decoded, so not even the codes with good positions
    // yield bytes.
    EXPECT_TRUE(result.bytes.empty()) << m.name;
  }
  const std::vector<std::int64_t> fitting = {1, 2, 3};
  EXPECT_EQ(unsubstitute(coded, key, fitting).bytes, homosub_test::to_bytes("abc"));
}

}  // namespace
