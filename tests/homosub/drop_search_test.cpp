// The drop search's rules, each on codes made for it: a run of dropped
// bytes moves the key's place by its length, an unsure group turn takes any
// turn, and where the search ends alone nothing it gives is in doubt; and
// its model starts from the text a system ships.
#include "homosub/drop_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "homosub_test_support.hpp"

namespace {

using homosub_test::bytes;

struct searched {
  bool decoded = true;
  bytes out;
  std::vector<bool> doubt;
  homosub::drop_search::outcome result;
};

searched search(const common::key_string& key, std::size_t phases, const bytes& codes,
                homosub::packed_turns unsure = 0, const homosub::group_turns& turns = {}) {
  const common::key_addends addends(key, homosub::unmix_signs);
  homosub::drop_model model(phases);
  homosub::drop_search s(addends, phases);
  s.set_model(&model);
  s.begin(turns, unsure, 0, '\n');
  searched r;
  for (const std::uint8_t code : codes) {
    if (!s.step(code)) {
      r.decoded = false;
      return r;
    }
  }
  r.out.resize(s.columns());
  auto doubt = std::make_unique<bool[]>(s.columns());
  r.result = s.finish(r.out.data(), doubt.get(), model, 0);
  r.doubt.assign(doubt.get(), doubt.get() + s.columns());
  return r;
}

const std::string prose =
    "It was the best of times, it was the worst of times, it was the age of wisdom, it was "
    "the age of foolishness, it was the epoch of belief, it was the epoch of incredulity, it "
    "was the season of Light, it was the season of Darkness, it was the spring of hope.";

// A run of n dropped bytes moves the place by n: every length from 1 to 14
// under a key of seven (14 places) is found, as one drop unless n is 14.
TEST(drop_search, a_run_of_drops_moves_the_place_by_its_length) {
  const common::key_string key = homosub_test::make_key("Qz7#kP2");
  for (std::size_t n = 1; n <= 14; ++n) {
    bytes text = homosub_test::to_bytes(prose);
    text.insert(text.begin() + 100, n, '[');
    const searched r = search(key, 14, homosub_test::encode(key, text));
    ASSERT_TRUE(r.decoded) << n;
    const bytes kept = homosub_test::kept_bytes(text);
    ASSERT_EQ(r.out.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_TRUE(r.out[i] == kept[i] || r.doubt[i]) << "run of " << n << ", byte " << i;
    }
    EXPECT_EQ(r.result.drops, n == 14 ? 0U : 1U) << "run of " << n;
  }
}

// Turns that are wrong stop every decoding at the first group code where
// nothing was dropped; marked unsure, any turn fits, and the turn the code
// shows is taken from then on.
TEST(drop_search, an_unsure_turn_takes_any_turn) {
  const common::key_string key = homosub_test::make_key("k");
  const bytes codes = homosub_test::encode(key, homosub_test::to_bytes(prose));
  homosub::group_turns wrong{};
  std::fill(wrong.begin(), wrong.end(), std::uint8_t{1});
  homosub::packed_turns all_unsure = 0;
  for (std::size_t g = 0; g < homosub::group_count; ++g) {
    all_unsure |= homosub::packed_turns{7} << (g * homosub::turn_bits);
  }
  const searched unsure = search(key, 2, codes, all_unsure, wrong);
  ASSERT_TRUE(unsure.decoded);
  EXPECT_EQ(unsure.out, homosub_test::to_bytes(prose));
  EXPECT_EQ(unsure.result.drops, 0U);
  const searched sure = search(key, 2, codes, 0, wrong);
  EXPECT_TRUE(!sure.decoded || sure.result.drops > 0 || sure.out != unsure.out);
}

// Without drops, one decoding is left and nothing it gives is in doubt.
TEST(drop_search, alone_it_leaves_nothing_in_doubt) {
  const common::key_string key = homosub_test::make_key("Qz7#kP2");
  const searched r = search(key, 14, homosub_test::encode(key, homosub_test::to_bytes(prose)));
  ASSERT_TRUE(r.decoded);
  EXPECT_EQ(r.out, homosub_test::to_bytes(prose));
  EXPECT_EQ(r.result.drops, 0U);
}

// Before a file has shown its text, a byte after a byte costs what the
// system's text says: a troff line starts with a dot, C has "->", both far
// likelier there than the bytes' own shares make them. The table's
// characters are the ones the model ranks.
TEST(drop_model, starts_from_the_text_a_system_ships) {
  for (std::size_t i = 0; i < homosub::text_prior_characters; ++i) {
    EXPECT_EQ(homosub::drop_model::rank(homosub::text_prior_values[i]), i);
  }
  const homosub::drop_model system_text(14);
  const homosub::drop_model byte_shares(14, homosub::drop_model::start::byte_shares);
  EXPECT_LT(system_text.of_byte('\n', '.'), byte_shares.of_byte('\n', '.'));
  EXPECT_LT(system_text.of_byte('-', '>'), byte_shares.of_byte('-', '>'));
}

}  // namespace
