// The final-zero rule, row by row both ways; what it cannot tell; phicode's
// warning exactly where unphicode will not give a file back; and the share
// of real files that come back, measured.
#include "phicode/padding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "padding_fixtures.hpp"
#include "padding_survey.hpp"
#include "phicode_test_support.hpp"

namespace {

using phicode::final_zero;
using phicode_test::file_bytes;

// What unphicode decodes from phicode's output of `file`: the file, and the
// zero that completes an odd length (two zeros for an empty file).
file_bytes decoded_of(const file_bytes& file) {
  file_bytes decoded = file;
  if (file.size() % 2 == 1) {
    decoded.push_back(0);
  }
  if (file.empty()) {
    decoded = {0, 0};
  }
  return decoded;
}

// The watch fed in spans of `piece` bytes (0: all at once).
phicode::given_back given_back_of(const file_bytes& decoded, std::size_t piece = 0) {
  phicode::end_watch watch;
  const std::size_t step = piece == 0 ? std::max<std::size_t>(decoded.size(), 1) : piece;
  for (std::size_t at = 0; at < decoded.size(); at += step) {
    watch.see({decoded.data() + at, std::min(step, decoded.size() - at)});
  }
  return phicode::decoded_length(watch.end());
}

phicode::final_zero_ruling ruling_of(const file_bytes& decoded) {
  phicode::end_watch watch;
  watch.see(decoded);
  return phicode::rule_on_final_zero(watch.end());
}

struct row_case {
  std::string what;
  file_bytes file;
  final_zero verdict;
  std::string_view rule;  // a word of the rule that must decide
};

// Each row of the rule, with a file of its kind of each length where it
// speaks: even and ending in a real zero, and odd with phicode's padding.
// Each is built so that the rows after it would decide otherwise or for
// another reason.
std::vector<row_case> row_cases() {
  using namespace phicode_test;
  return {
      {"ELF64, little-endian, even", elf_file(600, true, false), final_zero::data, "ELF"},
      {"ELF64, little-endian, odd", elf_file(601, true, false), final_zero::padding, "ELF"},
      {"ELF32, big-endian, even", elf_file(300, false, true), final_zero::data, "ELF"},
      {"ELF32, big-endian, odd", elf_file(301, false, true), final_zero::padding, "ELF"},
      {"gzip, even", gzip_file(1000), final_zero::data, "gzip"},
      {"gzip, odd", gzip_file(1001), final_zero::padding, "gzip"},
      {"PNG, odd", png_file(301), final_zero::padding, "PNG"},
      {"PNG cut short in a zero, even", png_cut_short(300), final_zero::data, "PNG"},
      {"Python bytecode, even", python_bytecode_file(500), final_zero::data, "Python"},
      {"Python bytecode, odd", python_bytecode_file(501), final_zero::padding, "Python"},
      {"ar archive, even", ar_file(400), final_zero::data, "ar archive"},
      {"bitcode, whole words", word_file("BC\xc0\xde", 400), final_zero::data, "4-byte"},
      {"TrueType font, odd", word_file(std::string_view("\0\1\0\0", 4), 401), final_zero::padding,
       "4-byte"},
      {"zip archive, even", zip_file(500), final_zero::data, "zip"},
      {"zip archive, odd", zip_file(501), final_zero::padding, "zip"},
      {"gettext catalogue, even", catalogue_file(300), final_zero::data, "string's zero"},
      {"gettext catalogue, odd", catalogue_file(301), final_zero::padding, "string's zero"},
      {"text, odd", text_of("Hello, world\n"), final_zero::padding, "text"},
      {"one byte", text_of("x"), final_zero::padding, "text"},
      {"binary in whole 512-byte blocks", binary_ending_in(1024, std::string_view("\x07\0", 2)),
       final_zero::data, "512"},
      {"binary ending in one zero, odd", binary_ending_in(999, "\x07"), final_zero::padding,
       "likelier"},
      {"binary ending in two zeros, odd", binary_ending_in(999, std::string_view("\x07\0", 2)),
       final_zero::padding, "likelier"},
      {"binary ending in three zeros, even",
       binary_ending_in(1000, std::string_view("\x07\0\0\0", 4)), final_zero::data, "likelier"},
  };
}

TEST(final_zero_rule, each_row_both_ways) {
  for (const row_case& c : row_cases()) {
    SCOPED_TRACE(c.what);
    const file_bytes decoded = decoded_of(c.file);
    ASSERT_EQ(decoded.back(), 0) << "not a case the rule decides";
    const phicode::final_zero_ruling ruling = ruling_of(decoded);
    EXPECT_EQ(ruling.verdict, c.verdict);
    EXPECT_NE(ruling.rule.find(c.rule), std::string_view::npos) << ruling.rule;
    for (const std::size_t piece : {0, 1, 5, 24, 63}) {
      const phicode::given_back back = given_back_of(decoded, piece);
      EXPECT_EQ(back.length, c.file.size()) << "spans of " << piece;
      EXPECT_EQ(back.other, c.file.size() % 2 == 1 ? c.file.size() + 1 : c.file.size() - 1);
    }
  }
}

struct untold_case {
  std::string what;
  file_bytes file;
  std::uint64_t given_back;
};

// What the format cannot tell, and the rule therefore gets wrong: files
// that look like the other length of their kind.
std::vector<untold_case> untold_cases() {
  using namespace phicode_test;
  return {
      {"text ending in a real zero", text_of(std::string_view("Hello\0", 6)), 5},
      {"binary of odd length ending in a zero run",
       binary_ending_in(999, std::string_view("\0\0", 2)), 1000},
      {"binary of even length ending in one zero",
       binary_ending_in(998, std::string_view("\x07\0", 2)), 997},
      {"gzip of a tiny input, even", gzip_file(40, 0), 39},
      {"empty", {}, 0},
      {"one zero byte", {0}, 0},
      {"two zero bytes", {0, 0}, 0},
  };
}

TEST(final_zero_rule, what_the_format_cannot_tell) {
  for (const untold_case& c : untold_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(given_back_of(decoded_of(c.file)).length, c.given_back);
  }
  // No zero at the end: nothing to decide, no other length.
  const phicode::given_back plain = given_back_of(phicode_test::text_of("Hello!"));
  EXPECT_EQ(plain.length, 6U);
  EXPECT_EQ(plain.other, std::nullopt);
}

TEST(final_zero_rule, notes_name_both_sizes) {
  EXPECT_EQ(phicode::final_zero_note({1130, 1129}, "notes.bin"),
            "kept the final zero byte: notes.bin is 1130 bytes, 1129 if that byte was padding\n");
  EXPECT_EQ(phicode::final_zero_note({1129, 1130}, "notes.txt"),
            "dropped the final zero byte: notes.txt is 1129 bytes, 1130 if that byte was data\n");
  EXPECT_EQ(phicode::final_zero_note({0, 2}, "z"),
            "wrote an empty file for the one block of two zero bytes: z is 0 bytes, 1 or 2 if "
            "they were data\n");
  EXPECT_EQ(phicode::final_zero_note({6, std::nullopt}, "x"), "");
}

// phicode's coder under its check, and unphicode's decoder after it: the
// warning comes exactly where the file does not come back, and names both
// sizes.
TEST(round_trip_check, warns_exactly_where_the_file_does_not_come_back) {
  std::vector<std::pair<std::string, file_bytes>> files;
  for (const row_case& c : row_cases()) {
    files.emplace_back(c.what, c.file);
  }
  for (const untold_case& c : untold_cases()) {
    files.emplace_back(c.what, c.file);
  }
  files.emplace_back("text of even length", phicode_test::text_of("Hello!"));
  const common::key_string key = phicode_test::make_key("Plum4");
  std::size_t warned = 0;
  for (const auto& [what, file] : files) {
    SCOPED_TRACE(what);
    phicode::block_coder coder(key);
    phicode::round_trip_check checked(coder);
    const file_bytes coded = quv_test::code_in_pieces(checked, file, 7).bytes;
    EXPECT_EQ(coded, phicode_test::encode(file, key)) << "the check changed the output";
    const phicode_test::decoding back = phicode_test::decode(coded, key);
    ASSERT_EQ(back.failure, std::nullopt);
    const std::string note = checked.end_note();
    if (back.plain == file) {
      EXPECT_EQ(note, "");
      continue;
    }
    ++warned;
    EXPECT_EQ(note, "unphicode will not give this file back byte for byte: it will write " +
                        std::to_string(back.plain.size()) + " bytes, and the file has " +
                        std::to_string(file.size()) +
                        " (a final zero byte and the one that pads an odd length look the "
                        "same); keep the original\n");
  }
  EXPECT_EQ(warned, untold_cases().size() - 1);  // all but the empty file
}

// Files of the kinds Debian ships on every system, found at test time: the
// licences, compressed manual pages, catalogues, images and programs.
std::vector<std::string> real_files() {
  namespace fs = std::filesystem;
  struct kind {
    const char* folder;
    const char* ending;
    std::size_t most;
  };
  constexpr kind kinds[] = {
      {"/usr/share/common-licenses", "", 100},
      {"/usr/share/man/man1", ".gz", 300},
      {"/usr/share/man/man3", ".gz", 200},
      {"/usr/share/locale", ".mo", 300},
      {"/usr/share", ".png", 200},
      {"/usr/bin", "", 200},
      {"/usr/lib/x86_64-linux-gnu", ".so", 100},
  };
  std::vector<std::string> found;
  for (const kind& k : kinds) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator
             it(k.folder, fs::directory_options::skip_permission_denied, error),
         end;
         it != end && names.size() < 20 * k.most; it.increment(error)) {
      const std::string path = it->path().string();
      std::error_code size_error;
      if (phicode_test::is_regular(*it) && path.ends_with(k.ending) &&
          it->file_size(size_error) < (std::uint64_t{4} << 20)) {
        names.push_back(path);
      }
    }
    std::sort(names.begin(), names.end());
    // Spread over the folder, not its first names only.
    const std::size_t step = std::max<std::size_t>(1, names.size() / k.most);
    for (std::size_t i = 0; i < names.size() && i / step < k.most; i += step) {
      found.push_back(names[i]);
    }
  }
  return found;
}

TEST(final_zero_rule, real_files_come_back) {
  const common::key_string key = phicode_test::make_key("Plum4");
  phicode_test::survey result;
  for (const std::string& path : real_files()) {
    const phicode_test::file_trip trip = phicode_test::trip_file(path, key);
    if (trip.read) {
      result.add(path, trip);
    }
  }
  std::printf("real files: %llu, back byte for byte %llu (%.2f %%), wrongly warned %llu\n",
              static_cast<unsigned long long>(result.files),
              static_cast<unsigned long long>(result.exact), 100.0 * result.share(),
              static_cast<unsigned long long>(result.warned_wrongly));
  for (const std::string& missed : result.missed) {
    std::printf("  not back: %s\n", missed.c_str());
  }
  ASSERT_GE(result.files, 100U) << "too few real files found";
  EXPECT_GE(result.share(), 0.99);
  EXPECT_EQ(result.warned_wrongly, 0U);
}

}  // namespace
