// The decoders as a user meets them: each gives back what its encoder wrote,
// refuses what it did not, and never replaces a file unasked.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "decoders.hpp"
#include "homosub/substitution.hpp"

namespace quv_test {
namespace {

// A literal passed here ends at its first zero byte, because string_view measures it as a C
// string. Inputs that hold zeros are therefore written as byte lists or made with with_last and
// appended.
bytes text_bytes(std::string_view text) {
  return bytes(text.begin(), text.end());
}

// English with digits, punctuation and line ends, every byte one that
// homosub keeps; 612 bytes.
const bytes& sample_text() {
  static const bytes text = text_bytes(
      "It was the best of times, it was the worst of times; it was the age of\n"
      "wisdom, it was the age of foolishness. The clock struck 12 (or was it 13?)\n"
      "and nobody said a word: \"Who's there?\" asked Ann, at 9:45 on 3/4/1859.\n"
      "Tea, 2 lumps & milk - 50% off! #1 <best> value = 4 + 5 * 6 @ home.\n"
      "\tA tab, a bell \a, and a form feed \f are kept as well as the rest;\n"
      "Sphinx of black quartz, judge my vow. THE QUICK BROWN FOX JUMPS OVER\n"
      "THE LAZY DOG, and then the lazy dog sleeps on, as dogs will do, all day\n"
      "long, until the evening comes and the stars rise over the quiet hills.\n"
      "Nothing else happened, and that is the end of the story, more or less.\n");
  return text;
}

// n must not exceed data.size(), since the end iterator is computed without a check.
bytes first(const bytes& data, std::size_t n) {
  return bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
}

// Overwrites the last byte, so the length and its parity stay as they were; appended changes both.
// data must not be empty. It is taken by value, which leaves the caller's bytes alone.
bytes with_last(bytes data, std::uint8_t last) {
  data.back() = last;
  return data;
}

bytes appended(bytes data, std::uint8_t byte) {
  data.push_back(byte);
  return data;
}

// Appends whole copies until there are enough bytes, then cuts: 612 bytes repeated to 20000 make
// 33 copies, 20196 bytes, of which the last 196 go. Empty data with a size above zero would loop
// forever.
bytes repeated_to(const bytes& data, std::size_t size) {
  bytes out;
  while (out.size() < size) {
    out.insert(out.end(), data.begin(), data.end());
  }
  out.resize(size);
  return out;
}

// Reads homosub's own substitution table, so the expected bytes follow the table when its entries
// change.
bytes kept_by_homosub(const bytes& data) {
  bytes kept;
  std::copy_if(data.begin(), data.end(), std::back_inserter(kept), [](std::uint8_t b) {
    return homosub::substitution_table[b].kind != homosub::entry_kind::dropped;
  });
  return kept;
}

// Keys of every length, with control keys among them (Escape, DEL, a line
// feed) and a byte above 127.
common::key_string key_of_length(std::size_t n) {
  // Each key is a prefix of the next longer one: Escape comes in at length 4, DEL at 5, the line
  // feed at 6 and 0xe9 at 7. The array has no terminator, so n has to be passed along and may be
  // at most 7.
  constexpr std::uint8_t codes[] = {'P', 0x01, 'l', 0x1b, 0x7f, 0x0a, 0xe9};
  return make_key(std::string_view(reinterpret_cast<const char*>(codes), n));
}

// input and expected are kept apart because some trips lose information: homosub drops bytes, and
// phicode's padding can look like data.
struct round_trip {
  std::string what;
  bytes input;
  common::key_string key;
  bytes expected;  // what the decoder gives back
};

// Encodes each input with the encoder, removes the original and decodes
// NAME.quv with the decoder: the original's mode, the console texts of both
// runs and the bytes given back.
void check_round_trips(const decoder& d, const std::vector<round_trip>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case, so that the listing at the end holds this case's files only.
    scratch_dir dir;
    write_file(dir.file("f"), c.input);
    // 0640 differs from the 0644 that a new file gets under the common umask 022. The original is
    // deleted before decoding, so the mode checked at the end has to come by way of f.quv.
    ASSERT_EQ(::chmod(dir.file("f").c_str(), 0640), 0);
    const run_result encoded = encode_file(*d.encoder, dir, "f", c.key);
    // A failed ASSERT returns from this helper, so the cases after it are not run; the EXPECT
    // checks below let the loop go on.
    ASSERT_TRUE(exited_with(encoded.status, 0)) << encoded.console;
    // With the original gone the decoder has no existing output to ask about, and the bytes read
    // back below can only be its own.
    ASSERT_EQ(::unlink(dir.file("f").c_str()), 0);
    const run_result decoded = decode_file(d, dir, "f.quv", c.key);
    EXPECT_TRUE(exited_with(decoded.status, 0)) << decoded.console;
    // The whole console text is compared, so an extra question or message fails the case even when
    // the bytes are right.
    EXPECT_EQ(decoded.console, std::string(name_prompt) + banner(d) + key_dialog_text(d, c.key) +
                                   std::string(complete));
    EXPECT_EQ(read_file(dir.file("f")), c.expected);
    EXPECT_EQ(file_mode(dir.file("f")), 0640U);
    // An exact listing also catches a temporary file left behind by either program.
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f", "f.quv"}));
  }
}

// The same input given back, whatever its length and bytes: 64 KiB chunks
// are crossed by the longest.
TEST(undigitweave, gives_back_every_file) {
  // 300001 bytes are four whole 64 KiB chunks and 37857 bytes more, an odd count, so the last
  // chunk is a partial one of odd length.
  const bytes random = random_bytes(300001, 41);
  check_round_trips(undigitweave(),
                    {
                        {"empty", {}, {}, {}},
                        {"one zero byte", {0x00}, {}, {0x00}},
                        {"two bytes", {0xff, 0x00}, {}, {0xff, 0x00}},
                        {"three bytes", {0x05, 0xfb, 0x80}, {}, {0x05, 0xfb, 0x80}},
                        {"odd length", first(random, 1001), {}, first(random, 1001)},
                        {"even length", first(random, 4096), {}, first(random, 4096)},
                        {"text", sample_text(), {}, sample_text()},
                        {"many chunks", random, {}, random},
                    });
}

// A final 0x00 is decided by what the file says of its own length: text
// holds no zero, binary data rarely ends in one zero, whole 512-byte blocks
// are taken whole. What looks like the other length does not come back; the
// one block of an empty input gives an empty file.
TEST(unphicode, gives_back_every_file_the_final_zero_rule_allows) {
  // The last byte is forced to a value other than zero. A random zero there would add a real final
  // zero to the padding one and change what the odd-length case tests.
  const bytes random = with_last(random_bytes(300001, 42), 0x5a);
  const bytes text = sample_text();
  // The 611-byte text is padded to 612; the zero at its end is dropped and 611 bytes return. A
  // 610-byte text whose last byte is a real zero is not padded, yet looks just like a padded
  // 609-byte text, so 609 bytes return. With 611 bytes ending in a real zero the file ends in two,
  // and only the second is dropped. 4096 is eight blocks of 512, so its final zero stays.
  check_round_trips(
      unphicode(),
      {
          {"empty", {}, key_of_length(0), {}},
          {"one byte", text_bytes("a"), key_of_length(1), text_bytes("a")},
          {"two bytes", text_bytes("ab"), key_of_length(2), text_bytes("ab")},
          {"three bytes", {0x01, 0x80, 0xff}, key_of_length(3), {0x01, 0x80, 0xff}},
          {"odd-length text: the completing zero dropped", first(text, 611), key_of_length(4),
           first(text, 611)},
          {"even-length text", first(text, 610), key_of_length(5), first(text, 610)},
          {"binary of whole 512-byte blocks ending in a real zero",
           with_last(first(random, 4096), 0), key_of_length(6), with_last(first(random, 4096), 0)},
          {"odd-length binary: the completing zero dropped", random, key_of_length(7), random},
          {"odd-length text ending in a real zero", with_last(first(text, 611), 0),
           key_of_length(2), with_last(first(text, 611), 0)},
          {"even-length text ending in a real zero: taken for the completing one",
           with_last(first(text, 610), 0), key_of_length(3), first(text, 609)},
          {"even-length binary ending in one zero: taken for the completing one",
           with_last(first(random, 1000), 0), key_of_length(4), first(random, 999)},
          {"one zero byte", {0x00}, key_of_length(0), {}},
          {"two zero bytes", {0x00, 0x00}, key_of_length(1), {}},
      });
}

// phicode warns, while the original is there, exactly where unphicode will
// not give it back; unphicode notes how it decided wherever the last byte
// was 0x00, naming both sizes.
TEST(unphicode, phicode_warns_where_the_file_will_not_come_back) {
  const bytes random = with_last(random_bytes(3001, 44), 0x5a);
  // One row of the table. An empty encoder_told stands for a trip without loss, so back must then
  // equal input; the last check in the loop holds each row to that.
  struct noted {
    std::string what;
    bytes input;
    std::vector<std::string> encoder_told;
    bytes back;
    std::vector<std::string> decoder_told;
  };
  // The message is split around its two sizes, the only part that differs between rows: what
  // unphicode will write and what the file has now.
  const std::string warning =
      "phicode: f.quv: unphicode will not give this file back byte for "
      "byte: it will write ";
  const std::string same =
      " (a final zero byte and the one that pads an odd length look the "
      "same); keep the original\n";
  // The row ending in zeros has 1001 bytes, the last two of them zero. Padding makes 1002 bytes
  // with three zeros at the end, which unphicode takes for data, so one byte too many returns. The
  // row with one zero byte becomes a block of two zeros, the same as for an empty input, and
  // returns nothing.
  const std::vector<noted> cases = {
      {"text of even length", first(sample_text(), 610), {}, first(sample_text(), 610), {}},
      {"text of odd length",
       first(sample_text(), 611),
       {},
       first(sample_text(), 611),
       {"unphicode: f: dropped the final zero byte: f is 611 bytes, 612 if that byte was "
        "data\n"}},
      {"binary of odd length",
       random,
       {},
       random,
       {"unphicode: f: dropped the final zero byte: f is 3001 bytes, 3002 if that byte was "
        "data\n"}},
      {"binary of whole blocks",
       with_last(first(random, 1024), 0),
       {},
       with_last(first(random, 1024), 0),
       {"unphicode: f: kept the final zero byte: f is 1024 bytes, 1023 if that byte was "
        "padding\n"}},
      {"text ending in a real zero",
       with_last(first(sample_text(), 610), 0),
       {warning + "609 bytes, and the file has 610" + same},
       first(sample_text(), 609),
       {"unphicode: f: dropped the final zero byte: f is 609 bytes, 610 if that byte was "
        "data\n"}},
      {"binary of odd length ending in zeros",
       appended(with_last(first(random, 1000), 0), 0),
       {warning + "1002 bytes, and the file has 1001" + same},
       appended(appended(with_last(first(random, 1000), 0), 0), 0),
       {"unphicode: f: kept the final zero byte: f is 1002 bytes, 1001 if that byte was "
        "padding\n"}},
      {"one zero byte",
       {0x00},
       {warning + "0 bytes, and the file has 1" + same},
       {},
       {"unphicode: f: wrote an empty file for the one block of two zero bytes: f is 0 bytes, 1 "
        "or 2 if they were data\n"}},
  };
  // One key serves all rows, so that only the length and the ending of the input vary.
  const common::key_string key = key_of_length(5);
  for (const noted& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    write_file(dir.file("f"), c.input);
    const run_result encoded = encode_file(phicode_program(), dir, "f", key);
    ASSERT_TRUE(exited_with(encoded.status, 0)) << encoded.console;
    // Comparing the whole list also fails a run that warns where no warning is due, or warns
    // twice.
    EXPECT_EQ(encoded.told, c.encoder_told);
    ASSERT_EQ(::unlink(dir.file("f").c_str()), 0);
    const run_result decoded = decode_file(unphicode(), dir, "f.quv", key);
    ASSERT_TRUE(exited_with(decoded.status, 0)) << decoded.console;
    EXPECT_EQ(decoded.told, c.decoder_told);
    EXPECT_EQ(read_file(dir.file("f")), c.back);
    // Checks the table rather than the programs: a row that expects a warning for a lossless trip,
    // or none for a lossy one, fails here.
    EXPECT_EQ(c.back == c.input, c.encoder_told.empty()) << "the warning must match the trip";
  }
}

// With a null key, or without dropped bytes, every kept byte comes back.
TEST(unhomosub, gives_back_the_kept_bytes_under_a_null_key_or_without_drops) {
  const bytes random = random_bytes(3000, 43);
  const bytes text = sample_text();
  // The two hex escapes stand last because a hex escape takes in every hex digit that follows it.
  const bytes with_drops = text_bytes("[brackets] {braces} _under_ `ticks` ~tilde|bar\x80\xff");
  bytes every_kept;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never reach 256.
  for (int value = 0; value < 256; ++value) {
    every_kept.push_back(static_cast<std::uint8_t>(value));
  }
  every_kept = kept_by_homosub(every_kept);
  // The inputs with bytes to drop go with the null key, and the keyed cases hold kept bytes only.
  // Dropped bytes under a key, where the places have to be searched for, are left to the next
  // test.
  check_round_trips(
      unhomosub(),
      {
          {"empty", {}, key_of_length(0), {}},
          {"random bytes, null key", random, key_of_length(0), kept_by_homosub(random)},
          {"text with dropped characters, null key", with_drops, key_of_length(0),
           kept_by_homosub(with_drops)},
          {"one byte", text_bytes("a"), key_of_length(1), text_bytes("a")},
          {"two bytes", text_bytes("ab"), key_of_length(2), text_bytes("ab")},
          {"three bytes", text_bytes("e\ne"), key_of_length(3), text_bytes("e\ne")},
          {"odd-length text", first(text, 611), key_of_length(4), first(text, 611)},
          {"even-length text", first(text, 610), key_of_length(5), first(text, 610)},
          {"every kept byte value", every_kept, key_of_length(6), every_kept},
          {"many chunks of text", repeated_to(text, 300001), key_of_length(7),
           repeated_to(text, 300001)},
      });
}

// Text with about one dropped byte in 100: the search finds the drop places
// and gives back the kept bytes, nearly all of them exactly.
TEST(unhomosub, finds_the_places_of_dropped_bytes_under_a_key) {
  bytes input = repeated_to(sample_text(), 20000);
  // Overwrites 206 of the 20000 bytes, at 37, 134, 231 and so on. 97 shares no factor with the key
  // lengths 2 to 7, so these positions, taken modulo the key length, go through every remainder.
  for (std::size_t i = 37; i < input.size(); i += 97) {
    input[i] = '[';
  }
  const bytes kept = kept_by_homosub(input);
  // Starts at 1 because the null key needs no search, and ends at 7, the most that key_of_length
  // can give.
  for (std::size_t n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    scratch_dir dir;
    write_file(dir.file("f"), input);
    ASSERT_TRUE(exited_with(encode_file(homosub_program(), dir, "f", key_of_length(n)).status, 0));
    ASSERT_EQ(::unlink(dir.file("f").c_str()), 0);
    const run_result decoded = decode_file(unhomosub(), dir, "f.quv", key_of_length(n));
    EXPECT_TRUE(exited_with(decoded.status, 0)) << decoded.console;
    const bytes got = read_file(dir.file("f"));
    // Has to stop the test on a mismatch, since the loop below uses got's index on kept. It also
    // demands the right number of bytes, even where some of them are wrong.
    ASSERT_EQ(got.size(), kept.size());
    std::size_t same = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      same += got[i] == kept[i] ? 1 : 0;
    }
    // Printed on success too, so that a falling rate can be seen before it reaches the limit
    // below.
    std::printf("key of %zu: %.2f %% of the kept bytes given back exactly\n", n,
                100.0 * static_cast<double>(same) / static_cast<double>(kept.size()));
    // A limit of 95 percent in whole numbers, without rounding: of 19794 kept bytes, at least
    // 18805 must match at their own position.
    EXPECT_GE(same * 100, kept.size() * 95);
  }
}

// A file that the decoder's encoder did not write with this key.
struct bad_input {
  std::string what;
  bytes content;
  common::key_string key;
};

// inputs is a function and not a finished list, so the encoders it runs are started inside the
// test and not while the parameters are being registered.
struct refusals {
  const decoder* d;
  std::string reason;  // what the reason on standard error starts with
  std::vector<bad_input> (*inputs)();
};

std::vector<bad_input> bad_for_undigitweave() {
  // The seed and the length are tied to the cut after 741 bytes below: with other data that cut
  // might be one of those that a shorter file could give.
  const bytes woven = encode(digitweave_program(), random_bytes(1000, 44));
  bytes flipped = woven;
  flipped[500] ^= 0x40;  // bit 6 is a code bit in every byte
  return {
      {"cut short by a byte", first(woven, woven.size() - 1), {}},
      // About one cut in four leaves what a shorter file gives; this one does not.
      {"cut after 741 bytes", first(woven, 741), {}},
      {"a code bit flipped", flipped, {}},
      {"phicode's output", encode(phicode_program(), sample_text()), {}},
      {"a text file", sample_text(), {}},
  };
}

// The wrong key differs from the right one in its last character only, and even that must be
// refused. The empty file is bad input because phicode writes one block even for an empty input.
std::vector<bad_input> bad_for_unphicode() {
  const common::key_string key = make_key("Plum4");
  const bytes blocks = encode(phicode_program(), sample_text(), key);
  bytes flipped = blocks;
  flipped[301] ^= 0x10;
  return {
      {"cut inside a block", first(blocks, blocks.size() - 1), key},
      {"a bit flipped", flipped, key},
      {"a wrong key", blocks, make_key("Plum5")},
      {"a null key for a keyed file", blocks, {}},
      {"digitweave's output", encode(digitweave_program(), sample_text()), key},
      {"a text file", sample_text(), key},
      {"an empty file", {}, key},
  };
}

// A flipped bit may pass for a drop place, so it is not among them; nor is
// a key one character off, which decodes six codes in seven (every byte it
// gives is then in doubt).
std::vector<bad_input> bad_for_unhomosub() {
  // The wrong key used below differs from this one in length as well as in its letters.
  const common::key_string key = make_key("Orchard");
  const bytes codes = encode(homosub_program(), sample_text(), key);
  return {
      {"a wrong key", codes, make_key("Plum")},
      {"a null key for a keyed file", codes, {}},
      {"digitweave's output", encode(digitweave_program(), random_bytes(1000, 45)), key},
      {"a text file", sample_text(), key},
  };
}

// Makes the test names end in the decoder's name instead of an index. GoogleTest accepts only
// letters, digits and underscores here, and each name once within a suite.
struct name_of_refusals {
  std::string operator()(const testing::TestParamInfo<refusals>& info) const {
    return info.param.d->name;
  }
};

class refusal : public testing::TestWithParam<refusals> {};

// The folder holds nothing but the bad f.quv, so the question about an existing output cannot come
// up. The expected console text includes the key dialog, which means that the refusal comes after
// the key is entered.
TEST_P(refusal, a_file_that_does_not_decode_gives_no_output) {
  const decoder& d = *GetParam().d;
  for (const auto& bad : GetParam().inputs()) {
    SCOPED_TRACE(bad.what);
    scratch_dir dir;
    write_file(dir.file("f.quv"), bad.content);
    const run_result run = decode_file(d, dir, "f.quv", bad.key);
    EXPECT_TRUE(exited_with(run.status, 1)) << run.console;
    EXPECT_EQ(run.console, std::string(name_prompt) + banner(d) + key_dialog_text(d, bad.key) +
                               std::string(decode_failure) + "f.quv");
    const std::string reason = d.name + ": f.quv: " + GetParam().reason;
    // One line with the right beginning is enough: the byte position that follows it for two of
    // the decoders is not fixed here, and further lines may be told.
    EXPECT_TRUE(std::any_of(run.told.begin(), run.told.end(), [&](const std::string& line) {
      return line.starts_with(reason);
    })) << testing::PrintToString(run.told);
    // Neither an output nor a partly written file may stay behind.
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"f.quv"});
  }
}

// The third reason stops before any byte position, unlike the first two.
INSTANTIATE_TEST_SUITE_P(
    decoders, refusal,
    testing::Values(refusals{&undigitweave(), "not digitweave output, or damaged, at byte ",
                             bad_for_undigitweave},
                    refusals{&unphicode(), "wrong key, or not phicode output, or damaged, at byte ",
                             bad_for_unphicode},
                    refusals{&unhomosub(), "wrong key, or not homosub output", bad_for_unhomosub}),
    name_of_refusals());

class decoder_dialogue : public testing::TestWithParam<const decoder*> {
 protected:
  const decoder& d() const { return *GetParam(); }

  void SetUp() override {
    write_file(dir.file("f.quv"), encode(*d().encoder, input));
    write_file(dir.file("f"), original);
  }

  // Null-key dialogue after the banner, for the keyed programs.
  std::string dialog() const { return key_dialog_text(d(), {}); }

  // Of even length and not a multiple of 512, so unphicode would drop a single final zero. The
  // replacing test expects these bytes back whole, which a new seed must not upset by ending them
  // in 0x00.
  const bytes input = random_bytes(2000, 46);
  const bytes original = text_bytes("the original, changed since it was encoded\n");
  scratch_dir dir;
};

// Y or y replaces; any other key ends the run with the file as it was.
TEST_P(decoder_dialogue, an_existing_output_is_replaced_only_when_the_user_says_so) {
  // Enter and Escape are among the refusals, so no default answer replaces the file. Escape is
  // echoed as ^[ and Enter as a carriage return.
  const struct {
    std::string key;
    std::string echo;
    bool replaces;
  } answers[] = {{"Y", "Y", true},  {"y", "y", true},    {"N", "N", false},    {"n", "n", false},
                 {"q", "q", false}, {"\r", "\r", false}, {"\x1b", "^[", false}};
  // Comparing addresses is enough, because a decoder stores the address of the very object that
  // homosub_program() returns.
  const bytes kept = d().encoder == &homosub_program() ? kept_by_homosub(input) : input;
  for (const auto& a : answers) {
    SCOPED_TRACE(a.echo);
    // The folder is shared by all answers, and Y and y have replaced f, so the original is put
    // back each time.
    write_file(dir.file("f"), original);
    console_session session(d().path, dir.path());
    // No second line end is sent yet: the question comes before the banner, and its pause is
    // answered only after a yes.
    session.send_input("f.quv\n");
    const std::string question = "f exists. Replace it? (Y/N) \n";
    ASSERT_TRUE(session.wait_for(question)) << session.transcript();
    session.type(a.key);
    if (a.replaces) {
      ASSERT_TRUE(session.wait_for("Press <enter> to continue")) << session.transcript();
      session.send_input("\n");
      if (d().encoder->keyed) {
        EXPECT_TRUE(accept_null_key(session)) << session.transcript();
      }
    }
    // wait_exit runs before split_told's body reads the session, so the texts are complete when
    // they are split.
    const run_result run = split_told(session.wait_exit(), session);
    const std::string asked = std::string(name_prompt) + question + a.echo + "\n";
    if (a.replaces) {
      EXPECT_TRUE(exited_with(run.status, 0)) << run.console;
      EXPECT_EQ(run.console, asked + banner(d()) + dialog() + std::string(complete));
      EXPECT_EQ(read_file(dir.file("f")), kept);
    } else {
      // After a refusal the console text ends with the echo, with no banner and no key dialog; the
      // reason goes to standard error.
      EXPECT_TRUE(exited_with(run.status, 1)) << run.console;
      EXPECT_EQ(run.console, asked);
      EXPECT_EQ(run.told, std::vector<std::string>{d().name + ": f: not replaced\n"});
      EXPECT_EQ(read_file(dir.file("f")), original);
    }
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f", "f.quv"}));
  }
}

TEST_P(decoder_dialogue, without_a_console_an_existing_output_is_refused) {
  console_session session(d().path, dir.path(), {}, console_session::terminal::none);
  // Both lines are sent at once: the first is the file name, the second the Enter that a run gets
  // after it fails to open a file.
  session.send_input("f.quv\n\n");
  const run_result run = split_told(session.wait_exit(), session);
  EXPECT_TRUE(exited_with(run.status, 1)) << run.console;
  EXPECT_EQ(run.console, std::string(name_prompt) + "Could not open output file f");
  EXPECT_EQ(run.told, std::vector<std::string>{d().name + ": f: exists\n"});
  EXPECT_EQ(read_file(dir.file("f")), original);
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f", "f.quv"}));
}

// Nothing that is not a file or a link is replaced, and nobody is asked.
TEST_P(decoder_dialogue, a_folder_or_fifo_at_the_output_name_is_refused_unasked) {
  // Clears the regular file made by SetUp, as mkdir and mkfifo both fail on a name that is taken.
  ASSERT_EQ(::unlink(dir.file("f").c_str()), 0);
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "a folder" : "a FIFO");
    ASSERT_EQ(folder ? ::mkdir(dir.file("f").c_str(), 0755) : ::mkfifo(dir.file("f").c_str(), 0644),
              0);
    console_session session(d().path, dir.path());
    session.send_input("f.quv\n\n");
    const run_result run = split_told(session.wait_exit(), session);
    EXPECT_TRUE(exited_with(run.status, 1)) << run.console;
    EXPECT_EQ(run.console, std::string(name_prompt) + "Could not open output file f");
    struct stat info {};
    // lstat looks at the entry without opening it; opening a FIFO to read would block until a
    // writer came.
    ASSERT_EQ(::lstat(dir.file("f").c_str(), &info), 0);
    EXPECT_EQ(S_ISDIR(info.st_mode), folder);
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f", "f.quv"}));
    ::remove(dir.file("f").c_str());
  }
}

// The name typed is the encoded file's: it must end in ".quv" after a name.
TEST_P(decoder_dialogue, a_name_without_quv_is_refused) {
  ::mkdir(dir.file("sub").c_str(), 0755);
  const struct {
    std::string name;
    std::string why;
  } cases[] = {{"f", "does not end in .quv"},
               {"f.QUV", "does not end in .quv"},
               {".quv", "has no file name before .quv"},
               {"sub/.quv", "has no file name before .quv"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The content is a valid encoding in each case, so the name is the only ground for refusing
    // it. For the case f this overwrites the fixture's file.
    write_file(dir.file(c.name), encode(*d().encoder, input));
    // Taken after the write because the files of earlier cases stay in the folder.
    const std::vector<std::string> before = folder_names(dir.path());
    console_session session(d().path, dir.path());
    session.send_input(c.name + "\n\n");
    const run_result run = split_told(session.wait_exit(), session);
    EXPECT_TRUE(exited_with(run.status, 1)) << run.console;
    EXPECT_EQ(run.console, std::string(name_prompt) + "Could not open input file " + c.name);
    EXPECT_EQ(run.told, std::vector<std::string>{d().name + ": " + c.name + ": " + c.why + "\n"});
    EXPECT_EQ(folder_names(dir.path()), before);
  }
}

// The output's name is the typed one without its last ".quv", in the
// input's folder.
TEST_P(decoder_dialogue, the_output_is_named_without_the_last_quv) {
  ::mkdir(dir.file("sub").c_str(), 0755);
  // twice.quv is stored as twice.quv.quv and must lose one ending only; the blanks around spaced
  // must survive the reading of the name.
  for (const std::string name : {"sub/x", "twice.quv", "  spaced  "}) {
    SCOPED_TRACE(name);
    // 99 bytes of text suit all three decoders: homosub keeps every one of them, and the zero that
    // phicode adds to reach 100 is dropped again.
    write_file(dir.file(name + ".quv"), encode(*d().encoder, first(sample_text(), 99)));
    const run_result run = decode_file(d(), dir, name + ".quv", {});
    EXPECT_TRUE(exited_with(run.status, 0)) << run.console;
    EXPECT_EQ(read_file(dir.file(name)), first(sample_text(), 99));
  }
}

INSTANTIATE_TEST_SUITE_P(decoders, decoder_dialogue,
                         testing::Values(&undigitweave(), &unphicode(), &unhomosub()),
                         test_name_of_program());

}  // namespace
}  // namespace quv_test
