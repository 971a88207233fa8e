// The key entry dialog of the keyed programs, typed at their controlling
// terminal one answer after the prompt it answers.
#include <signal.h>

#include <gtest/gtest.h>

#include "code_in_pieces.hpp"
#include "phicode/decoder.hpp"
#include "programs.hpp"
#include "tests/homosub/unsubstitution.hpp"

namespace quv_test {
namespace {

// The input back from the program's output, decoded with `key`.
bytes decode(const program& p, const bytes& coded, const common::key_string& key) {
  if (&p == &phicode_program()) {
    phicode::unblock_coder decoder(key);
    const auto result = code_in_pieces(decoder, coded);
    EXPECT_EQ(decoder.failure(), std::nullopt);
    return result.bytes;
  }
  const auto result = homosub::unsubstitute(coded, key);
  EXPECT_EQ(result.error, homosub::unsubstitution_error::none) << homosub::describe(result.error);
  return result.bytes;
}

// Each step waits for a prompt and then types its keys.
struct step {
  std::string_view prompt;
  std::string keys;
};

class key_dialog : public testing::TestWithParam<const program*> {
 protected:
  const program& p() const { return *GetParam(); }

  void SetUp() override { write_file(dir.file("f"), input); }

  // Starts the program and answers the file dialogue.
  std::unique_ptr<console_session> start(
      console_session::terminal mode = console_session::terminal::controlling) {
    return start_typing_ahead({}, {}, mode);
  }

  // The same, with `keys` typed at the terminal before the key dialog starts,
  // while it is still in line mode and echoes them as `line_echo`.
  std::unique_ptr<console_session> start_typing_ahead(
      std::string_view keys, std::string_view line_echo,
      console_session::terminal mode = console_session::terminal::controlling) {
    auto session =
        std::make_unique<console_session>(p().path, dir.path(), std::vector<std::string>{}, mode);
    session->send_input("f\n");
    EXPECT_TRUE(session->wait_for("Press <enter> to continue"));
    before = session->terminal_settings();
    if (!keys.empty()) {
      session->type(keys);
      EXPECT_TRUE(session->wait_for(line_echo)) << session->transcript();
    }
    session->send_input("\n");
    return session;
  }

  // Runs the dialog by `steps` and checks its console text, the key that the
  // output shows, and the terminal left as it was.
  void expect_dialog(const std::vector<step>& steps, const std::string& dialog_text,
                     std::string_view key_codes, std::string_view typed_ahead = {},
                     std::string_view line_echo = {}) {
    const auto session = start_typing_ahead(typed_ahead, line_echo);
    for (const auto& s : steps) {
      ASSERT_TRUE(session->wait_for(s.prompt)) << session->transcript();
      session->type(s.keys);
    }
    EXPECT_TRUE(exited_with(session->wait_exit(), 0)) << session->transcript();
    EXPECT_EQ(session->transcript(), std::string(name_prompt) + banner(p()) +
                                         std::string(line_echo) + dialog_text +
                                         std::string(complete));
    EXPECT_EQ(session->errors(), end_note(p(), input, "f.quv", make_key(key_codes)));
    EXPECT_EQ(read_file(dir.file("f.quv")), encode(p(), input, make_key(key_codes)));
    EXPECT_TRUE(same_terminal_settings(before, session->terminal_settings()));
  }

  static constexpr std::string_view enter_key = "Please enter a key:\n";
  static constexpr std::string_view correct = "Correct? (Y/N) \n";
  static constexpr std::string_view reenter = "Re-enter a key? (Y/N)\n";

  scratch_dir dir;
  bytes input = random_bytes(1000, 42);
  struct termios before {};
};

TEST_P(key_dialog, a_key_ended_by_enter_and_confirmed) {
  expect_dialog({{enter_key, "abc\r"}, {correct, "Y"}},
                key_instructions() + "abc\r" + key_review("abc\r", false) + "Y\n", "abc");
}

TEST_P(key_dialog, no_starts_a_new_attempt) {
  expect_dialog({{enter_key, "xy\r"}, {correct, "n"}, {enter_key, "k\r"}, {correct, "y"}},
                key_instructions() + "xy\r" + key_review("xy\r", false) + "n\n" +
                    key_instructions() + "k\r" + key_review("k\r", false) + "y\n",
                "k");
}

TEST_P(key_dialog, a_null_key_accepted_is_an_empty_key) {
  expect_dialog(
      {{enter_key, "\r"}, {correct, "Y"}, {reenter, "n"}},
      key_instructions() + "\r" + key_review("\r", true) + "Y\n" + null_key_warning() + "n\n", "");
}

TEST_P(key_dialog, a_null_key_can_be_re_entered) {
  expect_dialog(
      {{enter_key, "\r"}, {correct, "y"}, {reenter, "Y"}, {enter_key, "q\r"}, {correct, "Y"}},
      key_instructions() + "\r" + key_review("\r", true) + "y\n" + null_key_warning() + "Y\n" +
          key_instructions() + "q\r" + key_review("q\r", false) + "Y\n",
      "q");
}

TEST_P(key_dialog, an_unrecognised_answer_starts_a_new_attempt) {
  expect_dialog({{enter_key, "ab\r"},
                 {correct, "x"},
                 {enter_key, "\r"},
                 {correct, "?"},
                 {reenter, "N"},
                 {enter_key, "z\r"},
                 {correct, "Y"}},
                key_instructions() + "ab\r" + key_review("ab\r", false) + "x\n" +
                    key_instructions() + "\r" + key_review("\r", true) + "?\n" +
                    null_key_warning() + "N\n" + key_instructions() + "z\r" +
                    key_review("z\r", false) + "Y\n",
                "z");
}

TEST_P(key_dialog, seven_keystrokes_end_the_entry_without_enter) {
  expect_dialog({{enter_key, "abcdefg"}, {correct, "Y"}},
                key_instructions() + "abcdefg" + key_review("abcdefg", false) + "Y\n", "abcdefg");
}

TEST_P(key_dialog, an_enter_after_a_seventh_keystroke_answers_the_question) {
  expect_dialog({{enter_key, "abcdefg\r"}, {enter_key, "h\r"}, {correct, "Y"}},
                key_instructions() + "abcdefg" + key_review("abcdefg", false) + "\r\n" +
                    key_instructions() + "h\r" + key_review("h\r", false) + "Y\n",
                "h");
}

// A key with control keys in it, typed at the prompt or ahead of it.
struct control_key_case {
  std::string_view name;
  std::string typed_ahead;  // before the dialog, while the terminal is in line mode
  std::string line_echo;    // what the terminal's line mode echoes of that
  std::string keys;         // at the key prompt
  std::string shown;        // the echo, and the key shown back
  std::string key;          // the codes of the key
};

TEST_P(key_dialog, control_keys_are_shown_in_caret_notation_and_kept_in_the_key) {
  // A text, so that homosub drops none of it and its output decodes whole.
  const std::string text = "Keys are shown as typed, 1 to 7 of them! Even a null key? Yes.\n";
  input.assign(text.begin(), text.end());
  write_file(dir.file("f"), input);
  const std::vector<control_key_case> cases = {
      // Backspace erases nothing: it is DEL in the key.
      {"backspace", "", "", "kex\x7fy\r", "kex^?y\r", "kex\x7fy"},
      // The arrow sends Escape [ D, which must not move the cursor.
      {"arrow key", "", "", "ab\x1b[Dc\r", "ab^[[Dc\r", "ab\x1b[Dc"},
      {"escape", "", "", "\x1bq\r", "^[q\r", "\x1bq"},
      {"ctrl-a", "", "", "\x01z\r", "^Az\r", "\x01z"},
      // Ctrl-S does not stop the output, and mixes with the others.
      {"ctrl-s among others", "", "", "a\x7f\x1b\x13\xe9\r", "a^?^[^S\xe9\r", "a\x7f\x1b\x13\xe9"},
      // Typed ahead, Enter comes through the line mode as a line feed.
      {"line feed typed ahead", "a\r", "a\n", "b\r", "a^Jb\r", "a\nb"},
      {"bytes above 127", "", "", "\xe9\x80\xff\r", "\xe9\x80\xff\r", "\xe9\x80\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_dialog({{enter_key, c.keys}, {correct, "Y"}},
                  key_instructions() + c.shown + key_review(c.shown, false) + "Y\n", c.key,
                  c.typed_ahead, c.line_echo);
    EXPECT_EQ(decode(p(), read_file(dir.file("f.quv")), make_key(c.key)), input);
  }
}

TEST_P(key_dialog, a_zero_keystroke_ends_the_key_and_what_is_shown_of_it) {
  using namespace std::string_literals;
  expect_dialog({{enter_key, "ab\0cd\r"s}, {correct, "Y"}},
                key_instructions() + "ab^@cd\r" + key_review("ab", false) + "Y\n", "ab");
}

TEST_P(key_dialog, ctrl_c_restores_the_terminal_and_removes_the_output) {
  const auto session = start();
  ASSERT_TRUE(session->wait_for(enter_key));
  session->type("ab\x03");
  EXPECT_TRUE(killed_by(session->wait_exit(), SIGINT)) << session->transcript();
  EXPECT_TRUE(same_terminal_settings(before, session->terminal_settings()));
  EXPECT_FALSE(file_exists(dir.file("f.quv")));
}

TEST_P(key_dialog, a_signal_during_the_dialog_restores_the_terminal_and_removes_the_output) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    const auto session = start();
    ASSERT_TRUE(session->wait_for(enter_key));
    session->type("a");
    ASSERT_TRUE(session->wait_for("a"));
    session->send_signal(sig);
    EXPECT_TRUE(killed_by(session->wait_exit(), sig)) << sig;
    EXPECT_TRUE(same_terminal_settings(before, session->terminal_settings())) << sig;
    EXPECT_FALSE(file_exists(dir.file("f.quv"))) << sig;
  }
}

TEST_P(key_dialog, without_a_console_the_run_ends_without_output) {
  const auto session = start(console_session::terminal::none);
  EXPECT_TRUE(exited_with(session->wait_exit(), 1));
  EXPECT_EQ(session->transcript(),
            std::string(name_prompt) + banner(p()) + "Could not read from the console");
  EXPECT_EQ(session->errors(), p().name + ": /dev/tty: No such device or address\n");
  EXPECT_FALSE(file_exists(dir.file("f.quv")));
}

// A terminal that hangs up while the dialog waits for a key, under a program
// that ignores the hang-up signal: the run ends, saying why.
TEST_P(key_dialog, a_console_that_ends_in_the_dialog_ends_the_run_saying_so) {
  console_session::wiring wired;
  wired.hangup_ignored = true;
  console_session session(p().path, dir.path(), {}, console_session::terminal::controlling,
                          console_session::user::same, wired);
  session.send_input("f\n\n");
  ASSERT_TRUE(session.wait_for(enter_key)) << session.transcript();
  session.hang_up();
  EXPECT_TRUE(exited_with(session.wait_exit(), 1));
  EXPECT_EQ(session.errors(), p().name + ": the console ended at the key dialog\n");
  EXPECT_FALSE(file_exists(dir.file("f.quv")));
}

INSTANTIATE_TEST_SUITE_P(programs, key_dialog,
                         testing::Values(&phicode_program(), &homosub_program()),
                         test_name_of_program());

}  // namespace
}  // namespace quv_test
