// unhomosub on the text this machine ships: licences, man page sources in
// four languages, C headers, changelogs, JSON and this project's README,
// plus small fixtures of the hard cases. Under keys of every length: the
// right key is never refused, nearly every kept byte comes back exactly, and
// no byte outside the stretches in doubt is wrong. The shares are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "homosub/decoder.hpp"
#include "homosub_test_support.hpp"
#include "real_text.hpp"

namespace {

using homosub_test::bytes;

struct tally {
  std::size_t runs = 0;
  std::size_t refused = 0;
  std::uint64_t kept = 0;
  std::uint64_t exact = 0;
  std::uint64_t in_doubt = 0;
  std::uint64_t wrong_outside_most = 0;  // in one run
  std::string first_refusal;
};

// A key as its codes in hex, to name it in a failure.
std::string key_codes(const common::key_string& key) {
  std::string out;
  for (const std::uint8_t code : key.codes()) {
    static constexpr char digits[] = "0123456789abcdef";
    out += digits[code >> 4];
    out += digits[code & 0x0F];
  }
  return out;
}

void decode_and_count(const bytes& text, const common::key_string& key, tally& t,
                      const std::string& name) {
  const bytes kept = homosub_test::kept_bytes(text);
  const bytes coded = homosub_test::encode(key, text);
  homosub::unsubstitution_coder coder(key);
  std::vector<homosub::doubt_report::stretch> stretches;
  coder.list_stretches(&stretches);
  const quv_test::coded out = quv_test::code_in_pieces(coder, coded, 131072);
  ++t.runs;
  t.kept += kept.size();
  if (coder.failure()) {
    ++t.refused;
    if (t.first_refusal.empty()) {
      t.first_refusal =
          name + " under a key of " + std::to_string(key.length()) + ": " + *coder.failure();
    }
    return;
  }
  ASSERT_EQ(out.bytes.size(), kept.size()) << name;
  std::vector<bool> doubt(kept.size());
  for (const auto& s : stretches) {
    for (std::uint64_t i = s.first; i <= s.last; ++i) {
      doubt[i] = true;
    }
  }
  std::uint64_t wrong_outside = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const bool same = out.bytes[i] == kept[i];
    t.exact += same;
    wrong_outside += !same && !doubt[i];
  }
  t.in_doubt += coder.report().bytes_in_doubt;
  t.wrong_outside_most = std::max(t.wrong_outside_most, wrong_outside);
  EXPECT_EQ(wrong_outside, 0U) << name << " under the key " << key_codes(key);
}

// The share exact must reach `exact_floor`. The goal is 0.999 for every
// kind; where drops are dense (troff's backslashes, code's underscores and
// brackets) the best decoding is not always the right one yet, and the
// floor is what it reaches today, so that a change for the worse shows.
void measure(const std::string& kind, const std::vector<homosub_test::text_file>& files,
             std::size_t keys_per_length, double exact_floor) {
  if (files.empty()) {
    GTEST_SKIP() << kind << ": none on this machine";
  }
  std::mt19937_64 random(20270102);
  tally t;
  for (const auto& file : files) {
    for (std::int32_t length = 1; length <= 7; ++length) {
      for (std::size_t k = 0; k < keys_per_length; ++k) {
        decode_and_count(file.content, homosub_test::random_key(random, length), t, file.name);
      }
    }
  }
  const double exact = static_cast<double>(t.exact) / static_cast<double>(t.kept);
  std::printf(
      "%-22s %3zu files, %4zu runs: %zu refused, %.4f %% of kept bytes exact, %.4f %% in doubt, "
      "at most %llu wrong outside the doubt\n",
      kind.c_str(), files.size(), t.runs, t.refused, 100 * exact,
      100 * static_cast<double>(t.in_doubt) / static_cast<double>(t.kept),
      static_cast<unsigned long long>(t.wrong_outside_most));
  EXPECT_EQ(t.refused, 0U) << kind << ": " << t.first_refusal;
  EXPECT_GE(exact, exact_floor) << kind;
  EXPECT_EQ(t.wrong_outside_most, 0U) << kind;
}

TEST(unhomosub_on_real_text, licences) {
  measure("licences", homosub_test::files_in("/usr/share/common-licenses", "", 40, 1 << 16), 2,
          0.9999);
}

TEST(unhomosub_on_real_text, man_pages) {
  measure("man pages", homosub_test::files_in("/usr/share/man/man1", ".gz", 40, 1 << 16), 1, 0.997);
}

TEST(unhomosub_on_real_text, man_pages_de_fr_pl) {
  std::vector<homosub_test::text_file> files;
  for (const char* lang : {"de", "fr", "pl"}) {
    auto some =
        homosub_test::files_in(std::string("/usr/share/man/") + lang + "/man1", ".gz", 12, 1 << 16);
    files.insert(files.end(), some.begin(), some.end());
  }
  measure("man pages de, fr, pl", files, 1, 0.994);
}

TEST(unhomosub_on_real_text, c_headers) {
  measure("C headers", homosub_test::files_in("/usr/include", ".h", 40, 1 << 16), 1, 0.995);
}

TEST(unhomosub_on_real_text, changelogs) {
  measure("changelogs", homosub_test::changelogs(30, 1 << 16), 1, 0.998);
}

TEST(unhomosub_on_real_text, json) {
  measure("JSON", homosub_test::json_files(30, 1 << 16), 1, 0.9995);
}

TEST(unhomosub_on_real_text, readme_and_fixtures) {
  std::vector<homosub_test::text_file> files = homosub_test::fixtures();
  // README changes with the project; its backquotes and brackets are
  // dropped as densely as troff's backslashes, so it shares their floor.
  files.push_back(homosub_test::read_text(QUV_SOURCE_DIR "/README.md", 1 << 20));
  measure("README and fixtures", files, 2, 0.988);
}

// Where the system's text leads the search into drops denser than it can
// follow (the German killall(1)'s synopsis under these keys of two), the
// first codes are decoded again from each byte's own share, and the page
// comes back.
TEST(unhomosub_on_real_text, starts_again_where_the_systems_text_loses_the_place) {
  const homosub_test::text_file page =
      homosub_test::read_text("/usr/share/man/de/man1/killall.1.gz", 1 << 16);
  if (page.content.empty()) {
    GTEST_SKIP() << "no German killall(1) on this machine";
  }
  for (const char* key : {"H9", "L3", "O2"}) {
    tally t;
    decode_and_count(page.content, homosub_test::make_key(key), t, page.name);
    EXPECT_EQ(t.refused, 0U) << key << ": " << t.first_refusal;
  }
}

}  // namespace
