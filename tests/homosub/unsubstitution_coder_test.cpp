#include "homosub/decoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "code_in_pieces.hpp"
#include "digitweave/digit_stream.hpp"
#include "digitweave/encoder.hpp"
#include "homosub_test_support.hpp"
#include "phicode/encoder.hpp"

namespace {

using homosub_test::bytes;
using homosub_test::encode;
using homosub_test::kept_bytes;

struct decoded {
  bytes kept;
  std::optional<std::string> failure;
  std::uint64_t drop_places = 0;
  std::uint64_t in_doubt = 0;
  std::string note;
};

decoded decode(const common::key_string& key, std::span<const std::uint8_t> coded,
               std::size_t piece = 0,
               const common::kernel<homosub::decode_kernel>& kernel =
                   common::choose_kernel(homosub::unsubstitution_coder::kernels())) {
  homosub::unsubstitution_coder coder(key, kernel);
  quv_test::coded result = quv_test::code_in_pieces(coder, coded, piece);
  EXPECT_TRUE(result.within_bounds) << "pieces of " << piece;
  return {std::move(result.bytes), coder.failure(), coder.report().drop_places,
          coder.report().bytes_in_doubt, coder.end_note()};
}

// English-like text: words, spaces, punctuation and line ends, and after
// about one word in `drop_every` a run of bytes homosub drops: an accented
// letter (two bytes), a bracket, a brace or a tilde.
bytes text_with_drops(std::mt19937_64& random, std::size_t size, unsigned drop_every) {
  static constexpr std::string_view words[] = {
      "the",  "of",     "and",  "to",      "in",     "is",     "that",  "it",   "was",   "for",
      "on",   "are",    "as",   "with",    "his",    "they",   "at",    "be",   "this",  "have",
      "from", "or",     "one",  "had",     "by",     "word",   "but",   "not",  "what",  "all",
      "were", "we",     "when", "your",    "can",    "said",   "there", "use",  "an",    "each",
      "She",  "which",  "do",   "how",     "their",  "if",     "will",  "up",   "other", "about",
      "out",  "many",   "then", "them",    "these",  "so",     "some",  "her",  "would", "make",
      "like", "him",    "into", "time",    "has",    "look",   "two",   "more", "write", "go",
      "see",  "number", "no",   "way",     "could",  "people", "my",    "than", "first", "water",
      "The",  "It",     "In",   "London,", "Monday", "1984",   "I",     "A",    "TO",    "NOTE"};
  static constexpr std::string_view separators[] = {" ",  " ",  " ",  " ",  " ",  " ",
                                                    ", ", ". ", "\n", "; ", "! ", "? "};
  static constexpr std::string_view dropped[] = {"\xC3\xA9", "\xC3\xA0", "[", "]",
                                                 "{",        "}",        "~", "_"};
  bytes text;
  while (text.size() < size) {
    const std::string_view word = words[random() % std::size(words)];
    text.insert(text.end(), word.begin(), word.end());
    if (drop_every != 0 && random() % drop_every == 0) {
      const std::string_view drop = dropped[random() % std::size(dropped)];
      text.insert(text.end(), drop.begin(), drop.end());
    }
    const std::string_view separator = separators[random() % std::size(separators)];
    text.insert(text.end(), separator.begin(), separator.end());
  }
  text.resize(size);
  return text;
}

// What comes back of `text` coded under `key`: how many kept bytes are
// wrong, and how many of those lie outside every stretch in doubt.
struct against_kept {
  std::optional<std::string> failure;
  std::size_t wrong = 0;
  std::size_t wrong_outside = 0;
};

against_kept decode_against_kept(const common::key_string& key, const bytes& text) {
  const bytes kept = kept_bytes(text);
  homosub::unsubstitution_coder coder(key);
  std::vector<homosub::doubt_report::stretch> stretches;
  coder.list_stretches(&stretches);
  const quv_test::coded out = quv_test::code_in_pieces(coder, encode(key, text), 0);
  against_kept result{coder.failure()};
  if (result.failure) {
    return result;
  }
  EXPECT_EQ(out.bytes.size(), kept.size());
  for (std::size_t i = 0; i < std::min(out.bytes.size(), kept.size()); ++i) {
    if (out.bytes[i] != kept[i]) {
      ++result.wrong;
      const bool in_doubt = std::any_of(stretches.begin(), stretches.end(),
                                        [i](const auto& s) { return s.first <= i && i <= s.last; });
      result.wrong_outside += in_doubt ? 0 : 1;
    }
  }
  return result;
}

double dropped_share(std::span<const std::uint8_t> text) {
  const double kept = static_cast<double>(kept_bytes(text).size());
  return 1.0 - kept / static_cast<double>(text.size());
}

std::size_t matching(const bytes& a, const bytes& b) {
  std::size_t same = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    same += a[i] == b[i];
  }
  return same;
}

const std::string at_the_start = "wrong key, or not homosub output, at byte ";
const std::string further_on = "not homosub output, or damaged, at byte ";
const std::string lost_place = "lost the key's place at byte ";

// Where a null key's codes stop: the start of the file until 32 codes have
// decoded, then a damaged file.
std::string stop_at(std::size_t at) {
  return (at < homosub::unsubstitution_coder::locked_after ? at_the_start : further_on) +
         std::to_string(at);
}

class every_kernel : public testing::TestWithParam<common::kernel<homosub::decode_kernel>> {
 protected:
  void SetUp() override {
    if (!common::can_run(GetParam().needs)) {
      GTEST_SKIP() << GetParam().name << ": " << common::lacking(GetParam().needs)
                   << " on this processor";
    }
  }
};

// With a null key the kept bytes come back exactly, whatever was dropped and
// wherever the spans end.
TEST_P(every_kernel, NullKeyGivesBackTheKeptBytes) {
  const std::uint64_t seed = homosub_test::test_seed();
  SCOPED_TRACE(homosub_test::seed_note(seed));
  std::mt19937_64 random(seed);
  const bytes text = text_with_drops(random, 20000, 8);
  const bytes coded = encode(common::key_string{}, text);
  for (const std::size_t piece : {0, 1, 7, 64, 4097}) {
    const decoded result = decode(common::key_string{}, coded, piece, GetParam());
    EXPECT_EQ(result.failure, std::nullopt) << "pieces of " << piece;
    EXPECT_EQ(result.kept, kept_bytes(text)) << "pieces of " << piece;
    EXPECT_EQ(result.note, "");
  }
}

// Without dropped bytes every key length gives the bytes back exactly, with
// no drop place, in spans of any size. Only the last bytes can be in doubt:
// a byte dropped before them would have left no later code to show it.
TEST_P(every_kernel, KeysOfEveryLengthWithoutDrops) {
  const std::uint64_t seed = homosub_test::test_seed();
  SCOPED_TRACE(homosub_test::seed_note(seed));
  std::mt19937_64 random(seed);
  for (std::int32_t length = 0; length <= 7; ++length) {
    const common::key_string key = homosub_test::random_key(random, length);
    const bytes text = text_with_drops(random, 6000, 0);
    const bytes random_kept = kept_bytes(homosub_test::random_bytes(random, 6000));
    for (const bytes& plain : {text, random_kept}) {
      for (const std::size_t piece : {0, 3, 129, 1000}) {
        const decoded result = decode(key, encode(key, plain), piece, GetParam());
        EXPECT_EQ(result.failure, std::nullopt) << "key of " << length << ", pieces of " << piece;
        EXPECT_EQ(result.kept, plain) << "key of " << length << ", pieces of " << piece;
        EXPECT_EQ(result.drop_places, 0U);
        EXPECT_LE(result.in_doubt, homosub::unsubstitution_coder::lookback);
        if (result.in_doubt == 0) {
          EXPECT_EQ(result.note, "");
        } else {
          const std::string count = std::to_string(result.in_doubt) + " output byte";
          EXPECT_EQ(result.note.rfind(count, 0), 0U) << result.note;
          EXPECT_NE(result.note.find(" in doubt near the end ("), std::string::npos) << result.note;
          EXPECT_NE(result.note.find("): bytes dropped among the last codes would leave no trace"),
                    std::string::npos)
              << result.note;
        }
      }
    }
  }
}

// Dropped bytes far apart: each moves the key once and the search finds it
// within a few codes, so nearly every byte comes back, under every key
// length and whatever the spans. A fixed text, so that the bound holds for
// the same case in every run: now and then, on other texts, a wrong group
// turn taken at a drop place costs more (the recovery test measures it).
TEST_P(every_kernel, KeysOfEveryLengthWithSparseDrops) {
  std::mt19937_64 random(20261220);
  for (std::int32_t length = 1; length <= 7; ++length) {
    const common::key_string key = homosub_test::random_key(random, length);
    const bytes text = text_with_drops(random, 20000, 100);
    const bytes kept = kept_bytes(text);
    for (const std::size_t piece : {0, 5, 777}) {
      const decoded result = decode(key, encode(key, text), piece, GetParam());
      ASSERT_EQ(result.failure, std::nullopt)
          << "key of " << length << ", pieces of " << piece << ": " << result.drop_places
          << " drop places, " << result.in_doubt << " in doubt, of " << kept.size();
      ASSERT_EQ(result.kept.size(), kept.size());
      const double share =
          static_cast<double>(matching(result.kept, kept)) / static_cast<double>(kept.size());
      EXPECT_GE(share, 0.99) << "key of " << length << ", pieces of " << piece;
      EXPECT_GT(result.drop_places, 0U);
    }
  }
}

// A code nobody owns, and a group code out of turn, wherever they stand in a
// kernel's step: the run stops at exactly that code (a null key: no search).
TEST_P(every_kernel, StopsAtABadCodeWhereverItStands) {
  const bytes text = homosub_test::to_bytes(
      "These seas, those tenets: one noisy nation sets its notes in stone, and Eastern Ants "
      "In Saint Notes Eat Tons; 1984 and 2001, "
      "then once more these seas, those tenets: one noisy nation sets its notes in stone.");
  const bytes coded = encode(common::key_string{}, text);
  for (std::size_t at = 0; at < coded.size(); ++at) {
    bytes unowned = coded;
    unowned[at] = 0x10;
    EXPECT_EQ(decode(common::key_string{}, unowned, 0, GetParam()).failure, stop_at(at));
    const homosub::substitution_entry& entry = homosub::substitution_table[text[at]];
    if (entry.kind == homosub::entry_kind::group) {
      bytes out_of_turn = coded;
      const int turn = coded[at] - entry.first_code;
      out_of_turn[at] = static_cast<std::uint8_t>(entry.first_code + (turn + 1) % entry.group_size);
      EXPECT_EQ(decode(common::key_string{}, out_of_turn, 0, GetParam()).failure, stop_at(at));
    }
  }
}

// A kernel may stop short of a bad code, but where every code decodes it
// takes all its whole steps (64 codes at the most), under every key length:
// a check that turns down good codes leaves them to the scalar kernel, which
// gives the same bytes, only slower.
TEST_P(every_kernel, TakesEveryWholeStepThatDecodes) {
  std::mt19937_64 random(20270102);
  constexpr std::size_t widest_step = 64;
  for (std::int32_t length = 0; length <= 7; ++length) {
    const common::key_string key = homosub_test::random_key(random, length);
    const common::key_addends addends(key, homosub::unmix_signs);
    const homosub::key_row row{.addends = addends.at(0), .period = addends.period()};
    for (const bytes& plain :
         {text_with_drops(random, 9000, 0), kept_bytes(homosub_test::random_bytes(random, 9000))}) {
      const bytes coded = encode(key, plain);
      bytes out(coded.size());
      std::uint64_t place = 0;
      homosub::group_turns turns{};
      const std::size_t taken =
          GetParam().run(coded.data(), coded.size(), out.data(), row, place, turns);
      EXPECT_GT(taken + widest_step, coded.size()) << "key of " << length;
      EXPECT_EQ(place, taken);
      out.resize(taken);
      EXPECT_EQ(out, bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(taken)));
    }
  }
}

std::vector<common::kernel<homosub::decode_kernel>> kernels() {
  const auto table = homosub::unsubstitution_coder::kernels();
  return {table.begin(), table.end()};
}

std::string kernel_name(
    const testing::TestParamInfo<common::kernel<homosub::decode_kernel>>& param) {
  return std::string(param.param.name);
}

INSTANTIATE_TEST_SUITE_P(homosub_decoder, every_kernel, testing::ValuesIn(kernels()), kernel_name);

// English-like text with about 1 % of its bytes dropped, under a key of
// seven: the share of kept bytes that come back exactly, printed.
TEST(homosub_decoder_search, RecoversTextWithOnePercentDropped) {
  const std::uint64_t seed = homosub_test::test_seed();
  SCOPED_TRACE(homosub_test::seed_note(seed));
  std::mt19937_64 random(seed);
  std::size_t same = 0;
  std::size_t total = 0;
  std::uint64_t places = 0;
  std::uint64_t doubt = 0;
  double dropped = 0;
  constexpr int rounds = 3;
  for (int round = 0; round < rounds; ++round) {
    const common::key_string key = homosub_test::random_key(random, 7);
    const bytes text = text_with_drops(random, 60000, 30);
    dropped += dropped_share(text) / rounds;
    const bytes kept = kept_bytes(text);
    const decoded result = decode(key, encode(key, text));
    ASSERT_EQ(result.failure, std::nullopt)
        << "round " << round << ": " << result.drop_places << " drop places, " << result.in_doubt
        << " in doubt, of " << kept.size();
    ASSERT_EQ(result.kept.size(), kept.size());
    same += matching(result.kept, kept);
    total += kept.size();
    places += result.drop_places;
    doubt += result.in_doubt;
  }
  const double share = static_cast<double>(same) / static_cast<double>(total);
  std::printf(
      "homosub decoder: %.2f %% of the bytes dropped, %.3f %% of the kept bytes "
      "recovered exactly; %llu drop places, %llu bytes in doubt in %zu codes\n",
      100 * dropped, 100 * share, static_cast<unsigned long long>(places),
      static_cast<unsigned long long>(doubt), total);
  EXPECT_GE(share, 0.99);
}

}  // namespace

namespace {

// Whether two keys take the same addends off, one at a later phase than the
// other: a key and its mirror (each code c as 256 - c, and in reverse order
// for an even length) decode the same codes, with one drop place before the
// first. Such a key is not wrong.
bool alike(const common::key_string& a, const common::key_string& b) {
  const common::key_addends rows[] = {common::key_addends(a, homosub::unmix_signs),
                                      common::key_addends(b, homosub::unmix_signs)};
  const std::size_t period = std::lcm(rows[0].period(), rows[1].period());
  for (std::size_t shift = 0; shift < period; ++shift) {
    if (std::equal(rows[0].at(0), rows[0].at(0) + period, rows[1].at(shift))) {
      return true;
    }
  }
  return false;
}

std::string codes_of(const common::key_string& key) {
  std::string shown;
  for (const std::uint8_t code : key.codes()) {
    shown += std::to_string(code) + " ";
  }
  return shown;
}

// A wrong key, and other files, are refused, or else give bytes at least
// half of which are in doubt. Every input of a few hundred codes.
TEST(homosub_decoder_refusal, RefusesWrongKeysAndOtherFormats) {
  const std::uint64_t seed = homosub_test::test_seed();
  SCOPED_TRACE(homosub_test::seed_note(seed));
  std::mt19937_64 random(seed);
  int accepted = 0;
  for (int round = 0; round < 20; ++round) {
    const common::key_string key =
        homosub_test::random_key(random, 1 + static_cast<std::int32_t>(round % 7));
    common::key_string wrong = key;
    while (alike(wrong, key)) {
      wrong = homosub_test::random_key(random, 1 + static_cast<std::int32_t>(random() % 7));
    }
    const bytes text = text_with_drops(random, 300 + 100 * static_cast<std::size_t>(round), 30);

    digitweave::encoder weaver;
    phicode::block_coder blocks(key);
    struct other {
      const char* name;
      bytes coded;
      common::key_string key;
    };
    const other others[] = {
        {"a wrong key", encode(key, text), wrong},
        {"digitweave output", quv_test::code_in_pieces(weaver, text).bytes, key},
        {"phicode output", quv_test::code_in_pieces(blocks, text).bytes, key},
        {"random bytes", homosub_test::random_bytes(random, text.size()), key},
    };
    for (const other& o : others) {
      const decoded result = decode(o.key, o.coded);
      if (!result.failure) {
        // A wrong key may find decodings with as few drops as text has
        // (mostly in short files): they must not pass for certain.
        ++accepted;
        EXPECT_GE(result.in_doubt * 2, result.kept.size())
            << o.name << ", round " << round << ", key " << codes_of(key) << ", decoded with "
            << codes_of(o.key) << ": " << result.drop_places << " drop places";
        continue;
      }
      EXPECT_TRUE(result.failure->rfind(at_the_start, 0) == 0 ||
                  result.failure->rfind(lost_place, 0) == 0)
          << *result.failure;
      EXPECT_EQ(result.note, "") << o.name;
    }
  }
  std::printf("homosub decoder: %d of 80 wrong keys and other files taken, most bytes in doubt\n",
              accepted);
}

// Text whose only dropped bytes, one run of them, lie among its last codes:
// the codes after the drop can still fit the key's old place, and no code
// after them shows it. Whatever comes back wrong there is in doubt, under
// every key length.
TEST(homosub_decoder_search, DropsAmongTheLastCodesLeaveTheirBytesInDoubt) {
  std::mt19937_64 random(20270103);
  const std::string plain =
      "A line of plain words comes first, long enough for the key's place to be found, and "
      "another one after it, with nothing dropped in either of them.\n";
  const char* const endings[] = {"}\n", "x}\n\n", "_a\n", "\xE2\x80\x94\n",
                                 " caf\xC3\xA9 au lait.\n"};
  std::size_t wrong = 0;
  for (const char* ending : endings) {
    for (int round = 0; round < 140; ++round) {
      const common::key_string key =
          homosub_test::random_key(random, 1 + static_cast<std::int32_t>(round % 7));
      const against_kept back = decode_against_kept(key, homosub_test::to_bytes(plain + ending));
      ASSERT_EQ(back.failure, std::nullopt) << ending;
      EXPECT_EQ(back.wrong_outside, 0U) << "ending " << ending << ", key " << codes_of(key);
      wrong += back.wrong;
    }
  }
  EXPECT_GT(wrong, 0U);  // the endings do hide drops
}

// Drops that cancel out among the last codes (a box's "\\-" six times under
// a key of one character or two) leave the straight decoding at its own
// place at the end; where one that came back there costs less, the straight
// decoding no longer leads, and what the other gives is in doubt. Under
// these keys the bytes come back wrong, and every wrong one is in doubt.
TEST(homosub_decoder_search, AStraightEndThatNoLongerLeadsIsInDoubt) {
  const bytes text = homosub_test::to_bytes(
      "A line of plain words comes first, long enough for the key's place to be found, and "
      "another one after it, with nothing dropped in either of them.\n\\-\\-\\-\\-\\-\\-+\n");
  for (const char* key_text : {"\xBF", "\xBA", "G", "\xC2", "$Z", "7@"}) {
    const common::key_string key = homosub_test::make_key(key_text);
    const against_kept back = decode_against_kept(key, text);
    ASSERT_EQ(back.failure, std::nullopt);
    EXPECT_EQ(back.wrong_outside, 0U) << codes_of(key);
    EXPECT_GT(back.wrong, 0U) << codes_of(key);
  }
}

// Where the codes turn into something else after a long stretch (another
// file's bytes glued on), the search would need a drop at nearly every code,
// on every shift: that is not text, which drops that densely only where one
// escape comes before mark after mark (troff's boxes). The key's place is
// lost, and nothing is written.
TEST(homosub_decoder_refusal, CodesThatTurnIntoOtherBytesLoseThePlace) {
  std::mt19937_64 random(20270104);
  for (int round = 0; round < 24; ++round) {
    const common::key_string key =
        homosub_test::random_key(random, 2 + static_cast<std::int32_t>(round % 6));
    bytes coded = encode(key, text_with_drops(random, 20000, 60));
    const bytes glued = round % 2 == 0 ? homosub_test::random_bytes(random, 4096)
                                       : encode(homosub_test::random_key(random, 7),
                                                text_with_drops(random, 4096, 60));
    coded.insert(coded.end(), glued.begin(), glued.end());
    const decoded result = decode(key, coded);
    ASSERT_TRUE(result.failure.has_value())
        << "round " << round << ", key " << codes_of(key) << ": " << result.in_doubt << " in doubt";
    EXPECT_EQ(result.failure->rfind(lost_place, 0), 0U) << *result.failure;
  }
}

// With a null key there is nothing to search: the first code that does not
// decode ends the run, at its offset, and nothing more is written.
TEST(homosub_decoder_refusal, NullKeyStopsAtTheFirstBadCode) {
  const bytes plain = homosub_test::to_bytes("the tenets of a sonnet");
  bytes coded = encode(common::key_string{}, plain);
  const homosub::substitution_entry& e = homosub::substitution_table['e'];
  coded[5] = e.first_code;  // the second 'e' with the first one's code
  const decoded out_of_turn = decode(common::key_string{}, coded, 3);
  EXPECT_EQ(out_of_turn.failure, at_the_start + "5");
  coded[5] = 0x10;  // a code nobody owns
  homosub::unsubstitution_coder coder(common::key_string{});
  std::vector<std::uint8_t> out(coder.code_bound(coded.size()));
  EXPECT_EQ(coder.code(coded, out.data()), 0U);
  EXPECT_EQ(coder.failure(), at_the_start + "5");
  EXPECT_EQ(coder.code(coded, out.data()), 0U);
  EXPECT_EQ(coder.close(out.data()), 0U);
  EXPECT_EQ(coder.failure(), at_the_start + "5");
}

// A flipped bit may pass: as another character, or as drop places (a code
// that decodes under another phase, the phase then changed back). Then the
// bytes before it are exact; after it, a wrong group turn taken there can
// leave many bytes wrong (printed). Otherwise it is refused.
TEST(homosub_decoder_refusal, AFlippedBitPassesAsDropPlacesOrIsRefused) {
  const std::uint64_t seed = homosub_test::test_seed();
  SCOPED_TRACE(homosub_test::seed_note(seed));
  std::mt19937_64 random(seed);
  int passed = 0;
  std::size_t same_after = 0;
  std::size_t after = 0;
  for (int round = 0; round < 40; ++round) {
    const common::key_string key = homosub_test::random_key(random, 7);
    const bytes text = text_with_drops(random, 4000, 0);
    bytes coded = encode(key, text);
    const std::size_t at = 1000 + random() % 2000;
    coded[at] = static_cast<std::uint8_t>(coded[at] ^ (1U << (random() % 8)));
    const decoded result = decode(key, coded);
    if (result.failure) {
      continue;
    }
    ++passed;
    const std::size_t before = at - homosub::unsubstitution_coder::lookback;
    EXPECT_TRUE(std::equal(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(before),
                           result.kept.begin()))
        << "flipped at " << at;
    same_after += matching(result.kept, text) - before;
    after += text.size() - before;
  }
  std::printf(
      "homosub decoder: %d of 40 flipped bits passed, %.1f %% of the bytes after them "
      "exact\n",
      passed, 100.0 * static_cast<double>(same_after) / static_cast<double>(after));
}

// A short text with a UTF-8 letter: the drop moves the key, and whatever
// comes back wrong is in doubt.
TEST(homosub_decoder_refusal, AShortTextWithADropComesBackOrIsInDoubt) {
  const common::key_string key = homosub_test::make_key("Orchard");
  const bytes text = homosub_test::to_bytes("caf\xC3\xA9 au lait, the waiter said");
  const against_kept back = decode_against_kept(key, text);
  ASSERT_EQ(back.failure, std::nullopt);
  EXPECT_EQ(back.wrong_outside, 0U);
}

}  // namespace
