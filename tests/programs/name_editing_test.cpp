// The name typed at a terminal: standard input is the program's terminal, the
// name is edited there and completed by Tab; the run then codes the right
// file, the terminal's settings come back as they were, and nothing is read
// past the name's line.
#include <locale.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "programs.hpp"

namespace quv_test {
namespace {

using namespace std::chrono_literals;

// What console_session gives the program's terminal before it starts.
struct termios fresh_terminal_settings() {
  int master = -1;
  int slave = -1;
  struct termios settings {};
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(slave, &settings);
    settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
    close(slave);
    close(master);
  }
  return settings;
}

// Waits until the terminal has left its line mode: the editor has it, and
// the keys typed next reach the editor, not the terminal's own line editing.
bool wait_for_editing(const console_session& session) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while ((session.terminal_settings().c_lflag & ICANON) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A text that homosub keeps whole, so that it has no note to print.
bytes unicorn_text() {
  const std::string line = "The zebra and the unicorn, 1 of 2 lines.\r\n";
  std::string text;
  for (int i = 0; i < 60; ++i) {
    text += line;
  }
  return bytes(text.begin(), text.end());
}

class name_editing : public testing::Test {
 protected:
  void SetUp() override {
    write_file(dir.file("zebra-unicorn.txt"), unicorn);
    write_file(dir.file("zebra-apple"), random_bytes(50, 42));
    write_file(dir.file("other"), random_bytes(20, 43));
  }

  std::unique_ptr<console_session> start(
      const program& p, const char* term = "xterm",
      console_session::terminal mode = console_session::terminal::controlling,
      const char* lang = nullptr) {
    auto session = launch_at_terminal(p, term, mode, lang);
    EXPECT_TRUE(session->wait_for(name_prompt));
    // Where the terminal is one the editor knows.
    if (std::string_view(term) == "xterm") {
      EXPECT_TRUE(wait_for_editing(*session));
    }
    return session;
  }

  // The program with its standard input at the terminal, `typed_ahead`
  // typed there before it starts.
  std::unique_ptr<console_session> launch_at_terminal(
      const program& p, const char* term = "xterm",
      console_session::terminal mode = console_session::terminal::controlling,
      const char* lang = nullptr, const std::string& typed_ahead = {}) {
    console_session::wiring wired;
    wired.input_at_terminal = true;
    wired.term = term;
    wired.lang = lang;
    wired.typed_ahead = typed_ahead;
    return std::make_unique<console_session>(p.path, dir.path(), std::vector<std::string>{}, mode,
                                             console_session::user::same, wired);
  }

  // Answers the pause (and a null key), waits for the end and checks that
  // the unicorn was coded, with nothing on standard error and the terminal
  // as it was.
  void expect_unicorn_coded(const program& p, console_session& session, bool pause_answered) {
    ASSERT_TRUE(session.wait_for("Press <enter> to continue")) << session.transcript();
    if (!pause_answered) {
      session.type("\r");
    }
    if (p.keyed) {
      ASSERT_TRUE(accept_null_key(session)) << session.transcript();
    }
    EXPECT_TRUE(exited_with(session.wait_exit(), 0)) << session.transcript();
    EXPECT_TRUE(session.transcript().ends_with(complete)) << session.transcript();
    EXPECT_EQ(read_file(dir.file("zebra-unicorn.txt.quv")), encode(p, unicorn));
    EXPECT_EQ(session.errors(), "");
    EXPECT_TRUE(same_terminal_settings(session.terminal_settings(), fresh_terminal_settings()));
  }

  scratch_dir dir;
  const bytes unicorn = unicorn_text();
};

class name_completion : public name_editing, public testing::WithParamInterface<const program*> {};

// The only name that begins so, completed with no space after it; and the
// key dialog that follows reads its keystrokes from a terminal that libedit
// has handed back.
TEST_P(name_completion, tab_completes_the_only_matching_name) {
  const program& p = *GetParam();
  const auto session = start(p);
  session->type("zebra-u");
  ASSERT_TRUE(session->wait_for("zebra-u"));
  session->type("\t");
  ASSERT_TRUE(session->wait_for("nicorn.txt")) << session->transcript();
  session->type("\r");
  expect_unicorn_coded(p, *session, false);
}

INSTANTIATE_TEST_SUITE_P(programs, name_completion,
                         testing::Values(&digitweave_program(), &phicode_program(),
                                         &homosub_program()),
                         test_name_of_program());

// Where the names part, Tab goes as far as they agree, then lists them.
TEST_F(name_editing, tab_lists_the_names_where_they_part) {
  const auto session = start(digitweave_program());
  session->type("z\t");
  ASSERT_TRUE(session->wait_for("zebra-"));
  session->type("\t");
  ASSERT_TRUE(session->wait_for("zebra-apple  ")) << session->transcript();
  ASSERT_TRUE(session->wait_for("zebra-unicorn.txt")) << session->transcript();
  EXPECT_EQ(session->transcript().find("other"), std::string::npos);
  session->type("u\t\r");
  expect_unicorn_coded(digitweave_program(), *session, false);
}

// The usual editing keys, at a terminal libedit knows and, where the name is
// read as a plain line, at one it does not know or that cannot move the
// cursor (there the terminal's own line mode erases).
TEST_F(name_editing, editing_keys_give_the_right_name) {
  struct edit_case {
    const char* what;
    std::string keys;
    bool needs_editor;  // keys that only line editing knows
  };
  const std::vector<edit_case> cases = {
      {"typo, Backspace, the right letter", "zebra-unicorx\x7fn.txt\r", false},
      {"Ctrl-U starts the line over", "nonsense\x15zebra-unicorn.txt\r", false},
      {"Ctrl-W takes a word back", "zebra-unicorn.txt wrong\x17\x7f\r", false},
      {"Left arrow, then a letter put in",
       "zebra-unicrn.txt\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[Do\r", true},
      {"Ctrl-A, Ctrl-E around an insert", "ebra-unicorn.tx\x01z\x05t\r", true},
      {"Home and End keys", "ebra-unicorn.tx\x1b[Hz\x1b[Ft\r", true},
  };
  for (const char* term : {"xterm", "dumb", "no-such-terminal"}) {
    for (const edit_case& c : cases) {
      if (c.needs_editor && std::string_view(term) != "xterm") {
        continue;
      }
      SCOPED_TRACE(std::string(c.what) + " at TERM=" + term);
      ::unlink(dir.file("zebra-unicorn.txt.quv").c_str());
      const auto session = start(digitweave_program(), term);
      session->type(c.keys);
      expect_unicorn_coded(digitweave_program(), *session, false);
    }
  }
}

bool locale_exists(const char* name) {
  const locale_t found = newlocale(LC_CTYPE_MASK, name, nullptr);
  if (found == nullptr) {
    return false;
  }
  freelocale(found);
  return true;
}

// Spaces and bytes beyond ASCII come through the editor byte for byte, typed
// or completed, whether the user's character set makes characters of them
// (é, €, and 日, two columns wide) or not (a lone byte 0xE9, any byte in the C
// locale).
TEST_F(name_editing, the_name_is_kept_byte_for_byte) {
  const std::string name = " two  words caf\xc3\xa9 \xe9 \xe2\x82\xac\xe6\x97\xa5.txt ";
  const bytes input = random_bytes(700, 44);
  write_file(dir.file(name), input);
  for (const char* lang : {"C", "C.UTF-8"}) {
    for (const std::string& keys : {name + "\r", std::string(" two\t\r")}) {
      SCOPED_TRACE(keys + " with LANG=" + lang);
      if (!locale_exists(lang)) {
        ADD_FAILURE() << "no locale " << lang << " on this machine";
        continue;
      }
      ::unlink(dir.file(name + ".quv").c_str());
      const auto session =
          start(digitweave_program(), "xterm", console_session::terminal::controlling, lang);
      session->type(keys);
      ASSERT_TRUE(session->wait_for("Press <enter> to continue")) << session->transcript();
      session->type("\r");
      EXPECT_TRUE(exited_with(session->wait_exit(), 0)) << session->transcript();
      EXPECT_EQ(read_file(dir.file(name + ".quv")), encode(digitweave_program(), input));
    }
  }
}

// The editor shows the name's characters in the character set of the user's
// locale, as typed: a completed UTF-8 name reads as it does in a listing.
// In the C locale, where no byte beyond ASCII is a character, each such
// byte shows by its value.
TEST_F(name_editing, the_name_shows_in_the_users_character_set) {
  write_file(dir.file("caf\xc3\xa9.txt"), unicorn);
  const struct {
    const char* lang;
    std::string shown;
  } cases[] = {
      {"C.UTF-8", "caf\xc3\xa9.txt"},
      {"C", "caf\\U+DCC3\\U+DCA9.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    if (!locale_exists(c.lang)) {
      ADD_FAILURE() << "no locale " << c.lang << " on this machine";
      continue;
    }
    ::unlink(dir.file("caf\xc3\xa9.txt.quv").c_str());
    const auto session =
        start(digitweave_program(), "xterm", console_session::terminal::controlling, c.lang);
    session->type("caf\t");
    ASSERT_TRUE(session->wait_for(c.shown)) << session->transcript();
    session->type("\r");
    ASSERT_TRUE(session->wait_for("Press <enter> to continue")) << session->transcript();
    session->type("\r");
    EXPECT_TRUE(exited_with(session->wait_exit(), 0)) << session->transcript();
    EXPECT_EQ(read_file(dir.file("caf\xc3\xa9.txt.quv")), encode(digitweave_program(), unicorn));
  }
}

// Keys typed before the editor has the terminal, even before the program has
// started, went through the terminal's line mode; none of them is lost, and
// each does what it does once the editor has the terminal.
TEST_F(name_editing, keys_typed_ahead_of_the_editor_are_not_lost) {
  {
    SCOPED_TRACE("a whole name and the Enter for the pause");
    const auto session =
        launch_at_terminal(digitweave_program(), "xterm", console_session::terminal::controlling,
                           nullptr, "zebra-unicorn.txt\r\r");
    expect_unicorn_coded(digitweave_program(), *session, true);
  }
  // The start of a name, completed by Tab at the editor; also where Ctrl-D
  // pushed it out of the line mode.
  for (const std::string ahead : {"zebra-u", "zebra-u\x04"}) {
    SCOPED_TRACE(ahead);
    ::unlink(dir.file("zebra-unicorn.txt.quv").c_str());
    const auto session = launch_at_terminal(digitweave_program(), "xterm",
                                            console_session::terminal::controlling, nullptr, ahead);
    ASSERT_TRUE(session->wait_for(name_prompt));
    ASSERT_TRUE(wait_for_editing(*session));
    session->type("\t");
    ASSERT_TRUE(session->wait_for("nicorn.txt")) << session->transcript();
    session->type("\r");
    expect_unicorn_coded(digitweave_program(), *session, false);
  }
}

// Ctrl-D typed ahead ends the name prompt as one typed at the editor does:
// typed before the program starts, and typed as soon as the prompt shows,
// perhaps before the editor has the terminal.
TEST_F(name_editing, ctrl_d_typed_ahead_ends_the_name_prompt) {
  for (const bool before_the_start : {true, false}) {
    SCOPED_TRACE(before_the_start ? "before the start" : "as the prompt shows");
    const auto session =
        launch_at_terminal(digitweave_program(), "xterm", console_session::terminal::controlling,
                           nullptr, before_the_start ? "\x04" : "");
    if (!before_the_start) {
      ASSERT_TRUE(session->wait_for(name_prompt));
      session->type("\x04");
    }
    EXPECT_TRUE(exited_with(session->wait_exit(10s), 1)) << session->transcript();
    EXPECT_EQ(session->errors(), "digitweave: standard input ended at the name prompt\n");
    EXPECT_EQ(folder_names(dir.path()),
              (std::vector<std::string>{"other", "zebra-apple", "zebra-unicorn.txt"}));
    EXPECT_TRUE(same_terminal_settings(session->terminal_settings(), fresh_terminal_settings()));
  }
}

// The Enter for the pause typed in the same breath as the name: libedit
// takes only the name's line and leaves the rest to standard input.
TEST_F(name_editing, nothing_past_the_line_is_taken) {
  const auto session = start(digitweave_program());
  session->type("zebra-unicorn.txt\r\r");
  expect_unicorn_coded(digitweave_program(), *session, true);
}

TEST_F(name_editing, ctrl_d_on_an_empty_line_ends_the_program_with_nothing_created) {
  const auto session = start(digitweave_program());
  session->type("\x04");
  EXPECT_TRUE(exited_with(session->wait_exit(), 1)) << session->transcript();
  EXPECT_EQ(session->errors(), "digitweave: standard input ended at the name prompt\n");
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{"other", "zebra-apple", "zebra-unicorn.txt"}));
  EXPECT_TRUE(same_terminal_settings(session->terminal_settings(), fresh_terminal_settings()));
}

// Ctrl-Z while editing stops the program with the terminal as it was; once
// continued, the editing goes on where it stopped.
TEST_F(name_editing, ctrl_z_stops_with_the_terminal_restored_and_editing_goes_on) {
  const auto session = start(digitweave_program(), "xterm", console_session::terminal::job_control);
  session->type("zebra-un");
  ASSERT_TRUE(session->wait_for("zebra-un"));
  session->type("\x1a");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!session->stopped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(session->stopped());
  EXPECT_TRUE(same_terminal_settings(session->terminal_settings(), fresh_terminal_settings()));
  session->send_signal(SIGCONT);
  // Typed only once the editing mode is back.
  ASSERT_TRUE(wait_for_editing(*session));
  session->type("i\t\r");
  expect_unicorn_coded(digitweave_program(), *session, false);
}

// Ctrl-C while editing ends the program by SIGINT, the terminal as it was.
TEST_F(name_editing, ctrl_c_ends_the_program_with_the_terminal_restored) {
  const auto session = start(digitweave_program());
  session->type("zebra");
  ASSERT_TRUE(session->wait_for("zebra"));
  session->type("\x03");
  EXPECT_TRUE(killed_by(session->wait_exit(), SIGINT)) << session->transcript();
  EXPECT_TRUE(same_terminal_settings(session->terminal_settings(), fresh_terminal_settings()));
}

}  // namespace
}  // namespace quv_test
