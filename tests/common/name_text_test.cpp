// A name's bytes as the line editor's characters and back: in any character
// set every byte comes back as it was, and what the set makes characters of
// is one character each.
#include "common/name_text.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <random>
#include <string>
#include <vector>

#include "test_random.hpp"

namespace {

// The character set of `name` for the test's span; skipped where the machine
// has no such locale.
class in_locale : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::setlocale(LC_CTYPE, GetParam()) == nullptr) {
      GTEST_SKIP() << "no locale " << GetParam() << " on this machine";
    }
  }
  void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_P(in_locale, every_byte_string_comes_back_as_it_was) {
  std::vector<std::string> names = {
      "caf\xc3\xa9.txt",      // UTF-8
      "caf\xe9.txt",          // Latin-1: no UTF-8 character
      "cut at the end \xc3",  // the start of a character only
      "\xc0\xaf overlong",    // a form UTF-8 forbids
      "\xed\xb3\xa9 surrogate",
      std::string("a\0b", 3),
  };
  std::string every_value;
  for (int value = 0; value < 256; ++value) {
    every_value.push_back(static_cast<char>(value));
  }
  names.push_back(every_value);
  const std::uint64_t seed = quv_test::test_seed();
  std::mt19937_64 random(seed);
  for (int i = 0; i < 200; ++i) {
    const auto bytes = quv_test::random_bytes(random, random() % 40);
    names.emplace_back(bytes.begin(), bytes.end());
  }
  for (const std::string& name : names) {
    EXPECT_EQ(common::encode_name(common::decode_name(name)), name) << quv_test::seed_note(seed);
  }
}

INSTANTIATE_TEST_SUITE_P(character_sets, in_locale, testing::Values("C", "C.UTF-8"));

TEST(name_text, utf8_characters_are_one_each_and_other_bytes_stand_alone) {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale C.UTF-8 on this machine";
  }
  const wchar_t lone_e9 = common::escape_base + 0xE9;
  EXPECT_EQ(common::decode_name("caf\xc3\xa9"), std::wstring(L"caf\u00e9"));
  EXPECT_EQ(common::decode_name("caf\xe9."), (std::wstring{L'c', L'a', L'f', lone_e9, L'.'}));
  EXPECT_EQ(common::decode_name("\xe2\x82\xac"), std::wstring(L"\u20ac"));
  // A character cut at the end is left out of the whole ones.
  EXPECT_EQ(common::whole_characters("caf\xc3"), 3U);
  EXPECT_EQ(common::whole_characters("caf\xc3\xa9"), 5U);
  EXPECT_EQ(common::whole_characters("\xe9."), 2U);
  EXPECT_EQ(common::columns("caf\xc3\xa9"), 4U);
  EXPECT_EQ(common::columns("\xe6\x97\xa5"), 2U);  // a wide character
  std::setlocale(LC_CTYPE, "C");
}

TEST(name_text, in_the_c_locale_every_byte_beyond_ascii_stands_alone) {
  std::setlocale(LC_CTYPE, "C");
  EXPECT_EQ(common::decode_name("a\xc3\xa9"),
            (std::wstring{L'a', static_cast<wchar_t>(common::escape_base + 0xC3),
                          static_cast<wchar_t>(common::escape_base + 0xA9)}));
  EXPECT_EQ(common::whole_characters("caf\xc3"), 4U);
}

}  // namespace
