// The key entry dialog's state machine over a scripted console: the paths a
// terminal cannot easily produce, and how every kind of keystroke is shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/key_entry.hpp"

namespace {

using namespace std::string_literals;

// Plays back keystrokes; past the end of the script the console fails. Texts
// and echoes land in one transcript, as on a terminal.
class scripted_console final : public common::key_console {
 public:
  explicit scripted_console(std::vector<int> keys) : keys_(std::move(keys)) {}
  void print(std::string_view text) override { printed += text; }
  int read_key() override { return next_ < keys_.size() ? keys_[next_++] : -1; }
  void echo(std::string_view keystroke) override { printed += keystroke; }

  std::string printed;
  std::size_t reads() const { return next_; }

 private:
  std::vector<int> keys_;
  std::size_t next_ = 0;
};

std::vector<int> keys(std::string_view text) {
  std::vector<int> codes;
  for (const char c : text) {
    codes.push_back(static_cast<unsigned char>(c));
  }
  return codes;
}

std::string codes_of(const common::key_string& key) {
  return {key.codes().begin(), key.codes().end()};
}

TEST(key_dialog_unit, a_failing_console_ends_the_dialog_at_every_point) {
  const std::string script = "ab\rx\rYYq\rY";  // three attempts, the last accepted
  for (std::size_t cut = 0; cut < script.size(); ++cut) {
    scripted_console console(keys(script.substr(0, cut)));
    EXPECT_FALSE(common::run_key_dialog(console)) << cut;
    EXPECT_EQ(console.reads(), cut);
  }
  scripted_console console(keys(script));
  const auto key = common::run_key_dialog(console);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->length(), 1u);
  EXPECT_EQ((*key)[0], 'q');
}

// One attempt, confirmed with Y: what its echo and the key shown back look
// like, and the key it gives.
struct shown_case {
  std::string keystrokes;
  std::string echo;
  std::string shown_back;
  std::string key;
};

TEST(key_dialog_unit, control_characters_are_shown_in_caret_notation_and_kept_in_the_key) {
  const std::vector<shown_case> cases = {
      // Each end of the control range, and the codes next to Enter.
      {"\x01\r", "^A\r", "^A\r", "\x01"},
      {"\x0c\x0e\r", "^L^N\r", "^L^N\r", "\x0c\x0e"},
      {"\x1f\r", "^_\r", "^_\r", "\x1f"},
      // Tab, line feed, Escape and the backslash that follows it.
      {"\t\n\x1b\x1c\r", "^I^J^[^\\\r", "^I^J^[^\\\r", "\t\n\x1b\x1c"},
      {"\x7f\r", "^?\r", "^?\r", "\x7f"},
      // Space, tilde and every byte from 128 up are shown as typed.
      {" ~\r", " ~\r", " ~\r", " ~"},
      {"\x80\x9b\xff\r", "\x80\x9b\xff\r", "\x80\x9b\xff\r", "\x80\x9b\xff"},
      // Seven keystrokes end the entry without a carriage return to show.
      {"\x01\x02\x03\x1b\x7f\x1a\x7e", "^A^B^C^[^?^Z~", "^A^B^C^[^?^Z~",
       "\x01\x02\x03\x1b\x7f\x1a\x7e"},
      // A keystroke 0 is echoed, but ends the key and the key shown back.
      {"ab\0\x01\r"s, "ab^@^A\r", "ab", "ab"},
  };
  for (const auto& c : cases) {
    scripted_console console(keys(c.keystrokes + "Y"));
    const auto key = common::run_key_dialog(console);
    ASSERT_TRUE(key) << c.echo;
    const std::string tail = "Please enter a key:\n" + c.echo + "\nYour Key is: " + c.shown_back +
                             "\nCorrect? (Y/N) \nY\n";
    EXPECT_TRUE(console.printed.ends_with(tail)) << c.echo << "\n" << console.printed;
    EXPECT_EQ(codes_of(*key), c.key) << c.echo;
  }
}

TEST(key_dialog_unit, answers_are_echoed_as_keys_are) {
  // An Escape answer is not a yes and starts a new attempt; an Enter answer
  // after a null key's Y stays a carriage return.
  scripted_console console(keys("a\r\x1b\rY\rq\rY"));
  const auto key = common::run_key_dialog(console);
  ASSERT_TRUE(key);
  EXPECT_EQ(codes_of(*key), "q");
  EXPECT_NE(console.printed.find("\nYour Key is: a\r\nCorrect? (Y/N) \n^[\nEnter a key."),
            std::string::npos)
      << console.printed;
  EXPECT_NE(console.printed.find("Re-enter a key? (Y/N)\n\r\nEnter a key."), std::string::npos)
      << console.printed;
}

TEST(key_dialog_unit, a_zero_first_keystroke_gives_an_empty_key_without_null_key_lines) {
  scripted_console console({0, 'a', '\r', 'Y'});
  const auto key = common::run_key_dialog(console);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->length(), 0u);
  EXPECT_NE(console.printed.find("^@a\r\nYour Key is: \nCorrect? (Y/N) \nY\n"), std::string::npos)
      << console.printed;
  EXPECT_EQ(console.printed.find("Your key is a null key."), std::string::npos);
}

}  // namespace
