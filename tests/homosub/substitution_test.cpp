/*
 * Checks the substitution table first on its own and then through the reference's substitute_byte.
 * The first tests hold each entry's kind, group size, counter slot and codes to values written out
 * here. The later ones step group counters and compare each returned code with the one worked out
 * from the table. No key is mixed in, so the codes are the table's own. Each case starts from
 * fresh counters, and from there the order of calls decides which code of a group comes next.
 */
#include "homosub/substitution.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "homosub_test_support.hpp"

namespace {

using homosub::entry_kind;
using homosub::group_counters;
using homosub::substitution_table;
using homosub_reference::substitute_byte;

// Fifteen characters: the space and seven letters in both cases. A change to the groups must also
// be made in the counts, sizes and counter numbers that the tests below spell out.
constexpr std::string_view group_characters = " AEINOSTaeinost";

// Dropped is asked first and single is what remains, so a byte gets exactly one kind.
entry_kind expected_kind(std::uint8_t value) {
  if (homosub_test::is_dropped(value)) {
    return entry_kind::dropped;
  }
  return group_characters.find(static_cast<char>(value)) != std::string_view::npos
             ? entry_kind::group
             : entry_kind::single;
}

std::string name_of(std::uint8_t value) {
  return "byte " + std::to_string(value);
}

TEST(homosub_substitution, EveryByteHasTheKindOfItsClass) {
  int singles = 0;
  int groups = 0;
  int dropped = 0;
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<std::uint8_t>(value);
    EXPECT_EQ(substitution_table[byte].kind, expected_kind(byte)) << name_of(byte);
    singles += substitution_table[byte].kind == entry_kind::single;
    groups += substitution_table[byte].kind == entry_kind::group;
    dropped += substitution_table[byte].kind == entry_kind::dropped;
  }
  // The three counts add up to 256. Dropped are 0x5B to 0x60 (6) and 0x7B to 0xFF (133), which
  // makes 139; the other 117 less the 15 group characters leave 102 singles.
  EXPECT_EQ(singles, 102);
  EXPECT_EQ(groups, 15);
  EXPECT_EQ(dropped, 139);
}

TEST(homosub_substitution, GroupsFollowLetterFrequency) {
  struct sized {
    char lower;
    std::int32_t size;
  };
  constexpr sized sizes[] = {{'e', 6}, {'t', 5}, {'a', 5}, {'o', 5}, {'i', 4}, {'n', 4}, {'s', 4}};
  EXPECT_EQ(substitution_table[' '].group_size, 6);
  for (const sized& letter : sizes) {
    const auto upper = static_cast<std::uint8_t>(letter.lower - 'a' + 'A');
    EXPECT_EQ(substitution_table[static_cast<std::uint8_t>(letter.lower)].group_size, letter.size)
        << letter.lower;
    EXPECT_EQ(substitution_table[upper].group_size, letter.size) << upper;
  }

  // A set holds equal numbers once, so two characters sharing a counter would leave fewer than
  // fifteen members and fail the comparison below.
  std::set<std::int32_t> counters;
  for (const char character : group_characters) {
    const homosub::substitution_entry& entry =
        substitution_table[static_cast<std::uint8_t>(character)];
    // substitute_byte narrows the sum to a byte: a group of 6 starting at 253 would reach 258 and
    // come out as 2.
    EXPECT_LE(entry.first_code + entry.group_size - 1, 255) << character;
    counters.insert(entry.counter);
  }
  EXPECT_EQ(counters, (std::set<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
}

// A code owned twice could not be decoded; a code equal to its own byte would
// leave text readable under a null key.
TEST(homosub_substitution, NoTwoCharactersShareACode) {
  std::array<int, 256> owner{};
  // -1 marks a free code, since 0 is itself a byte value that can own one.
  owner.fill(-1);
  int codes = 0;
  const auto claim = [&](int code, int value) {
    // A failed ASSERT leaves only this lambda, before the code is used as an index; the loop goes
    // on with the next claim.
    ASSERT_LE(code, 255) << name_of(static_cast<std::uint8_t>(value));
    EXPECT_EQ(owner[static_cast<std::size_t>(code)], -1)
        << "code " << code << " of byte " << value << " already owned";
    EXPECT_NE(code, value) << "byte " << value << " codes as itself";
    owner[static_cast<std::size_t>(code)] = value;
    ++codes;
  };
  for (int value = 0; value < 256; ++value) {
    const homosub::substitution_entry& entry = substitution_table[static_cast<std::size_t>(value)];
    if (entry.kind == entry_kind::single) {
      claim(entry.code, value);
    } else if (entry.kind == entry_kind::group) {
      for (int k = 0; k < entry.group_size; ++k) {
        claim(entry.first_code + k, value);
      }
    }
  }
  // 102 singles, 6 codes for the space and 33 for the letters of each case: 174 in all.
  EXPECT_EQ(codes, 102 + 6 + 2 * (6 + 5 + 5 + 5 + 4 + 4 + 4));
}

TEST(homosub_substitution, ClassBoundaries) {
  struct boundary {
    std::uint8_t value;
    entry_kind kind;
  };
  constexpr boundary boundaries[] = {
      {0x00, entry_kind::single},  {0x1F, entry_kind::single},  {0x20, entry_kind::group},
      {0x21, entry_kind::single},  {0x40, entry_kind::single},  {0x41, entry_kind::group},
      {0x5A, entry_kind::single},  {0x5B, entry_kind::dropped}, {0x60, entry_kind::dropped},
      {0x61, entry_kind::group},   {0x7A, entry_kind::single},  {0x7B, entry_kind::dropped},
      {0x7F, entry_kind::dropped}, {0x80, entry_kind::dropped}, {0xFF, entry_kind::dropped},
  };
  for (const boundary& b : boundaries) {
    SCOPED_TRACE(name_of(b.value));
    const homosub::substitution_entry& entry = substitution_table[b.value];
    ASSERT_EQ(entry.kind, b.kind);
    // Counters away from 0, so that a stray move or a read of one shows.
    group_counters counters{};
    for (std::size_t i = 0; i < counters.size(); ++i) {
      // Starts run from 1 to 3. The group rows above have sizes 6 and 5, so even 3 steps to 4
      // without wrapping; a group of 4 starting at 3 would go back to 0 and fail the check for one
      // more.
      counters[i] = static_cast<std::int32_t>(i % 3) + 1;
    }
    const group_counters before = counters;
    const std::optional<std::uint8_t> code = substitute_byte(b.value, counters);
    switch (b.kind) {
      case entry_kind::single:
        // An empty optional equals no value, so a missing code fails here too.
        EXPECT_EQ(code, entry.code);
        EXPECT_EQ(counters, before);
        break;
      case entry_kind::group: {
        const auto slot = static_cast<std::size_t>(entry.counter);
        EXPECT_EQ(code, entry.first_code + before[slot]);
        EXPECT_EQ(counters[slot], before[slot] + 1);
        break;
      }
      case entry_kind::dropped:
        EXPECT_FALSE(code.has_value());
        EXPECT_EQ(counters, before);
        break;
    }
  }
}

TEST(homosub_substitution, GroupRotatesPastItsSizeToItsLowestCode) {
  for (const char character : group_characters) {
    const auto value = static_cast<std::uint8_t>(character);
    SCOPED_TRACE(name_of(value));
    const homosub::substitution_entry& entry = substitution_table[value];
    group_counters counters{};
    // One call more than the group has codes: for 'e' the offsets run 0 to 5 and then 0 again,
    // which leaves its counter at 1.
    for (int k = 0; k <= entry.group_size; ++k) {
      EXPECT_EQ(substitute_byte(value, counters), entry.first_code + k % entry.group_size);
    }
    // With the group's own slot cleared, anything still not 0 is a counter that moved without its
    // character being read.
    group_counters others = counters;
    others[static_cast<std::size_t>(entry.counter)] = 0;
    EXPECT_EQ(others, group_counters{});
    EXPECT_EQ(counters[static_cast<std::size_t>(entry.counter)], 1);
  }
}

TEST(homosub_substitution, GroupsRotateApart) {
  struct pairing {
    std::uint8_t first;
    std::uint8_t second;
  };
  // Two groups of different sizes, and both cases of a letter.
  constexpr pairing pairings[] = {{' ', 'e'}, {'s', 'T'}, {'E', 'e'}, {'n', 'N'}};
  for (const pairing& p : pairings) {
    SCOPED_TRACE(std::string("groups of ") + static_cast<char>(p.first) + " and " +
                 static_cast<char>(p.second));
    const homosub::substitution_entry& one = substitution_table[p.first];
    const homosub::substitution_entry& two = substitution_table[p.second];
    group_counters counters{};
    // Two of the second between every one of the first, past both sizes.
    for (int k = 0; k < 13; ++k) {
      EXPECT_EQ(substitute_byte(p.first, counters), one.first_code + k % one.group_size);
      for (int j = 0; j < 2; ++j) {
        // Before round k the second group has been read 2 * k times. With 'e', k = 3 and j = 1
        // make this its eighth read, at offset 7 % 6 = 1.
        EXPECT_EQ(substitute_byte(p.second, counters),
                  two.first_code + (2 * k + j) % two.group_size);
      }
      // A dropped byte and a single character between them move nothing.
      EXPECT_FALSE(substitute_byte(0x7F, counters).has_value());
      EXPECT_EQ(substitute_byte('z', counters), substitution_table['z'].code);
    }
  }
}

}  // namespace
