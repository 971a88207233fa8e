// homosub's end note counts the bytes that gave no code, on every kernel and
// whatever the spans, and says what unhomosub will give back: the note the
// program prints from it is tested with the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <string>

#include "code_in_pieces.hpp"
#include "common/cpu_features.hpp"
#include "homosub/checked_coder.hpp"
#include "homosub/decoder.hpp"
#include "homosub/encoder.hpp"
#include "homosub_test_support.hpp"
#include "real_text.hpp"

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
  // Counted with is_dropped, which is written apart from the table, so a wrong table entry cannot
  // confirm itself. With 139 of 256 byte values dropped, about 54,300 are expected.
  const auto dropped =
      static_cast<std::size_t>(std::count_if(input.begin(), input.end(), homosub_test::is_dropped));
  const std::string expected = std::to_string(dropped) +
                               " of 100000 input bytes were dropped and cannot be recovered "
                               "from this file\n";
  // A span of 1 codes one byte per call; 131072 is more than the whole input, so one call takes
  // it.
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

namespace {

// What homosub says unhomosub will give back is what unhomosub gives: run on
// the codes homosub wrote, in other spans, from the start of the file.
TEST(homosub_end_note, says_what_unhomosub_will_do) {
  std::vector<homosub_test::text_file> files = homosub_test::fixtures();
  for (auto& f : homosub_test::files_in("/usr/share/common-licenses", "", 3, 1 << 15)) {
    files.push_back(std::move(f));
  }
  for (auto& f : homosub_test::files_in("/usr/share/man/man1", ".gz", 3, 1 << 15)) {
    files.push_back(std::move(f));
  }
  files.push_back({"random bytes", homosub_test::random_bytes(4000, 11)});
  files.push_back({"text with nothing dropped", homosub_test::kept_bytes(files.front().content)});
  std::mt19937_64 random(20270102);
  std::size_t exact = 0;
  std::size_t in_doubt = 0;
  std::size_t refused = 0;
  for (const auto& file : files) {
    for (std::int32_t length = 0; length <= 7; ++length) {
      const common::key_string key = homosub_test::random_key(random, length);
      homosub::checked_coder coder(key);
      // Spans longer than the pieces the coder checks its codes in.
      const quv_test::coded codes = quv_test::code_in_pieces(coder, file.content, 20000);
      homosub::unsubstitution_coder decoder(key);
      const quv_test::coded back = quv_test::code_in_pieces(decoder, codes.bytes, 777);
      const std::optional<homosub::checked_coder::verdict> said = coder.decoder_verdict();
      const std::string note = coder.end_note();
      SCOPED_TRACE(file.name + " under a key of " + std::to_string(length));
      const bool dropped = homosub_test::kept_bytes(file.content).size() != file.content.size();
      if (!said) {
        // Nothing checked: a null key, or nothing dropped; then it is exact,
        // and only the last bytes can be in doubt.
        EXPECT_TRUE(length == 0 || !dropped);
        EXPECT_EQ(decoder.failure(), std::nullopt);
        EXPECT_EQ(back.bytes, homosub_test::kept_bytes(file.content));
        EXPECT_EQ(note.find("unhomosub"), std::string::npos);
        EXPECT_EQ(decoder.report().drop_places, 0U);
        EXPECT_LE(decoder.report().bytes_in_doubt, homosub::unsubstitution_coder::lookback);
        ++exact;
        continue;
      }
      EXPECT_EQ(said->failure, decoder.failure());
      EXPECT_EQ(said->bytes_in_doubt, decoder.report().bytes_in_doubt);
      if (said->failure) {
        EXPECT_NE(note.find("unhomosub cannot give the"), std::string::npos) << note;
        ++refused;
      } else if (said->bytes_in_doubt > 0) {
        EXPECT_NE(note.find("unhomosub will leave " + std::to_string(said->bytes_in_doubt)),
                  std::string::npos)
            << note;
        EXPECT_NE(note.find("a null key keeps them exactly"), std::string::npos) << note;
        ++in_doubt;
      } else {
        EXPECT_NE(note.find("back exactly"), std::string::npos) << note;
        EXPECT_EQ(back.bytes, homosub_test::kept_bytes(file.content));
        ++exact;
      }
    }
  }
  std::printf("homosub's note: %zu runs exact, %zu with bytes in doubt, %zu refused\n", exact,
              in_doubt, refused);
}

}  // namespace

namespace {

// The first drop before, among and after the codes that unhomosub decodes
// again at a file's start, in spans of every size: where it comes after
// them homosub's decoder takes up the straight run's state, with the bytes
// before the stop that the search learns from; where it comes among them,
// it decodes from the start as unhomosub does. (After 3 * 4096 + 50 clean
// bytes, spans of 4096 put the first drop 50 codes into a span.)
TEST(homosub_end_note, says_what_unhomosub_will_do_wherever_the_first_drop_comes) {
  const std::vector<homosub_test::text_file> pages =
      homosub_test::files_in("/usr/share/man/man1", ".gz", 4, 1 << 14);
  std::vector<homosub_test::text_file> licences =
      homosub_test::files_in("/usr/share/common-licenses", "", 40, 1 << 16);
  if (pages.empty() || licences.empty()) {
    GTEST_SKIP() << "no man pages or licences on this machine";
  }
  // The longest licence's kept bytes: text in which nothing is dropped.
  std::sort(licences.begin(), licences.end(),
            [](const auto& a, const auto& b) { return a.content.size() > b.content.size(); });
  const bytes clean = homosub_test::kept_bytes(licences.front().content);
  std::mt19937_64 random(20270103);
  std::size_t checked = 0;
  for (const std::size_t clean_length :
       {std::size_t{0}, std::size_t{300}, homosub::unsubstitution_coder::scouted - 100,
        std::size_t{3 * 4096 + 50}}) {
    ASSERT_LE(clean_length, clean.size());
    for (const auto& page : pages) {
      bytes input(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(clean_length));
      input.insert(input.end(), page.content.begin(), page.content.end());
      for (const std::size_t span : {std::size_t{4096}, std::size_t{20000}, std::size_t{131072}}) {
        const common::key_string key = homosub_test::random_key(random, 5);
        homosub::checked_coder coder(key);
        const quv_test::coded codes = quv_test::code_in_pieces(coder, input, span);
        homosub::unsubstitution_coder decoder(key);
        quv_test::code_in_pieces(decoder, codes.bytes, 131072);
        const auto said = coder.decoder_verdict();
        ASSERT_TRUE(said.has_value());
        SCOPED_TRACE(page.name + " after " + std::to_string(clean_length) +
                     " clean bytes, spans of " + std::to_string(span));
        EXPECT_EQ(said->failure, decoder.failure());
        EXPECT_EQ(said->bytes_in_doubt, decoder.report().bytes_in_doubt);
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0U);
}

}  // namespace
