// The key entry dialog's state machine over a scripted console: the paths a
// terminal cannot easily produce.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/key_entry.hpp"

namespace {

// Plays back keystrokes; past the end of the script the console fails.
class scripted_console final : public common::key_console {
 public:
  explicit scripted_console(std::vector<int> keys) : keys_(std::move(keys)) {}
  void print(std::string_view text) override { printed += text; }
  int read_key() override { return next_ < keys_.size() ? keys_[next_++] : -1; }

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

TEST(key_dialog_unit, a_failing_console_ends_the_dialog_at_every_point) {
  const std::string script = "ab\rx\rYYq\rY";  // three attempts, the last accepted
  for (std::size_t cut = 0; cut < script.size(); ++cut) {
    scripted_console console(keys(script.substr(0, cut)));
    EXPECT_FALSE(common::run_key_dialog(console, common::key_echo::as_string)) << cut;
    EXPECT_EQ(console.reads(), cut);
  }
  scripted_console console(keys(script));
  const auto key = common::run_key_dialog(console, common::key_echo::as_string);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->length, 1);
  EXPECT_EQ(key->codes[0], 'q');
}

TEST(key_dialog_unit, both_echo_forms_print_the_same_characters) {
  const std::string script = "k\x01\xff\rY";
  scripted_console each(keys(script));
  scripted_console string(keys(script));
  const auto key_each = common::run_key_dialog(each, common::key_echo::each_character);
  const auto key_string = common::run_key_dialog(string, common::key_echo::as_string);
  ASSERT_TRUE(key_each && key_string);
  EXPECT_EQ(each.printed, string.printed);
  EXPECT_NE(each.printed.find("\nYour Key is: k\x01\xff\r\n"), std::string::npos);
  EXPECT_EQ(key_each->length, 3);
  EXPECT_EQ(key_each->codes[2], 0xFF);
}

TEST(key_dialog_unit, a_zero_first_keystroke_gives_an_empty_key_without_null_key_lines) {
  scripted_console console({0, 'a', '\r', 'Y'});
  const auto key = common::run_key_dialog(console, common::key_echo::each_character);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->length, 0);
  EXPECT_NE(console.printed.find("\nYour Key is: \nCorrect? (Y/N) \n\n"), std::string::npos);
  EXPECT_EQ(console.printed.find("Your key is a null key."), std::string::npos);
}

}  // namespace
