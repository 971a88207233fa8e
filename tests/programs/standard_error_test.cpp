// What the programs write to standard error: nothing for a run that went
// well where it is a pipe; homosub's note of the bytes it dropped; and, where
// it is a terminal, a progress line that is gone again when the run ends.
#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "digitweave/weave_layout.hpp"
#include "programs.hpp"

namespace quv_test {
namespace {

using namespace std::chrono_literals;

std::uint64_t output_length(const program& p, std::uint64_t input_size) {
  if (p.name == "digitweave") {
    return digitweave::woven_length(input_size);
  }
  if (p.name == "phicode") {
    return 3 * ((input_size + 1) / 2);
  }
  return input_size;  // zero bytes: none dropped
}

bool disk_holds(const scratch_dir& dir, std::uint64_t size) {
  struct statvfs disk {};
  return statvfs(dir.path().c_str(), &disk) == 0 &&
         static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize >= 2 * size;
}

// What the key dialog shows when a null key is accepted (accept_null_key).
std::string null_key_dialog() {
  return key_instructions() + "\r" + key_review("\r", true) + "Y\n" + null_key_warning() + "N\n";
}

// Answers the dialogue of a run on `name` and, once the coding has begun,
// stops the program for a second: however fast the machine, the run has
// then gone on for more than half a second with most of the input left.
void run_with_a_pause(const program& p, console_session& session, const std::string& name) {
  session.send_input(name + "\n");
  ASSERT_TRUE(session.wait_for("Press <enter> to continue"));
  session.send_input("\n");
  if (p.keyed) {
    ASSERT_TRUE(accept_null_key(session)) << session.transcript();
  }
  ASSERT_TRUE(wait_for_coding(session));
  session.send_signal(SIGSTOP);
  std::this_thread::sleep_for(1s);
  session.send_signal(SIGCONT);
}

class standard_error : public testing::TestWithParam<const program*> {};

TEST_P(standard_error, a_long_run_writes_nothing_to_a_piped_standard_error) {
  const program& p = *GetParam();
  constexpr std::uint64_t size = std::uint64_t{512} << 20;
  scratch_dir dir;
  if (!disk_holds(dir, output_length(p, size))) {
    GTEST_SKIP() << "not enough free disk for a " << output_length(p, size) << "-byte output";
  }
  write_sparse_file(dir.file("big"), static_cast<off_t>(size));
  console_session::wiring wired;
  console_session session(p.path, dir.path(), {}, console_session::terminal::controlling,
                          console_session::user::same, wired);
  run_with_a_pause(p, session, "big");
  EXPECT_TRUE(exited_with(session.wait_exit(std::chrono::seconds(300)), 0));
  EXPECT_EQ(session.errors(), "");
  EXPECT_EQ(session.transcript(), std::string(name_prompt) + banner(p) +
                                      (p.keyed ? null_key_dialog() : "") + std::string(complete));
  struct stat info {};
  ASSERT_EQ(::stat(dir.file("big.quv").c_str(), &info), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), output_length(p, size));
}

INSTANTIATE_TEST_SUITE_P(programs, standard_error,
                         testing::Values(&digitweave_program(), &phicode_program(),
                                         &homosub_program()),
                         test_name_of_program());

// Standard error the terminal, as at a shell, on a large file paused once
// the coding has begun. One program: the line is the front end's, and
// homosub is the quickest under the sanitizers.
class progress_line : public testing::Test {
 protected:
  // Starts a run on a sparse file of `size` bytes, whose output needs
  // `output_room` bytes of the disk; twice that is free, and files grow no
  // larger.
  void start(std::uint64_t size, std::uint64_t output_room) {
    if (!disk_holds(dir, output_room)) {
      GTEST_SKIP() << "not enough free disk for a " << output_room << "-byte output";
    }
    write_sparse_file(dir.file("big"), static_cast<off_t>(size));
    console_session::wiring wired;
    wired.error_at_terminal = true;
    const limit_output_files limit(2 * output_room);
    session = std::make_unique<console_session>(p.path, dir.path(), std::vector<std::string>{},
                                                console_session::terminal::controlling,
                                                console_session::user::same, wired);
    run_with_a_pause(p, *session, "big");
  }

  // Caps the size of the files a program started meanwhile may write (it
  // inherits the limit), so that a run which no signal ends fails instead of
  // filling the disk; the test's own limit comes back afterwards.
  struct limit_output_files {
    explicit limit_output_files(std::uint64_t bytes) {
      ::getrlimit(RLIMIT_FSIZE, &before);
      struct rlimit capped = before;
      capped.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(bytes), before.rlim_max);
      ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~limit_output_files() { ::setrlimit(RLIMIT_FSIZE, &before); }
    limit_output_files(const limit_output_files&) = delete;
    limit_output_files& operator=(const limit_output_files&) = delete;
    struct rlimit before {};
  };

  const program& p = homosub_program();
  const std::string dialogue = std::string(name_prompt) + banner(p) + null_key_dialog();
  scratch_dir dir;
  std::unique_ptr<console_session> session;
};

// The line comes, and goes before "Process Complete", which is then alone
// on the screen's last line.
TEST_F(progress_line, shows_a_percentage_and_leaves_the_screen_as_without_it) {
  constexpr std::uint64_t size = std::uint64_t{1} << 30;
  start(size, size);
  if (IsSkipped()) {
    return;
  }
  EXPECT_TRUE(exited_with(session->wait_exit(std::chrono::seconds(300)), 0));
  const std::string& shown = session->transcript();
  ASSERT_TRUE(shown.starts_with(dialogue)) << shown;
  const std::string coding = shown.substr(dialogue.size());
  EXPECT_NE(coding.find("% "), std::string::npos) << coding;
  EXPECT_NE(coding.find(" of 1.0 GiB  "), std::string::npos) << coding;
  EXPECT_NE(coding.find("/s"), std::string::npos) << coding;
  // Only carriage returns move back: the line never takes a line of its own.
  EXPECT_EQ(coding.find('\n'), std::string::npos) << coding;

  const std::vector<std::string> screen = screen_lines(shown);
  EXPECT_EQ(screen.back(), complete);
  EXPECT_EQ(screen, screen_lines(dialogue + std::string(complete)));
}

// A signal that ends the run while the line shows takes it off first, so
// that the shell's prompt starts on a clean line. The input, 1 TiB, takes
// minutes at any speed a disk or a cache gives, so that the signal, sent
// once the line shows, always finds the run going; the line is taken off
// by the signal, not by the run's end.
TEST_F(progress_line, is_taken_off_when_a_signal_ends_the_run) {
  start(std::uint64_t{1} << 40, std::uint64_t{4} << 30);
  if (IsSkipped()) {
    return;
  }
  ASSERT_TRUE(session->wait_for("% ")) << session->transcript();
  session->send_signal(SIGTERM);
  EXPECT_TRUE(killed_by(session->wait_exit(std::chrono::seconds(300)), SIGTERM));
  EXPECT_EQ(screen_lines(session->transcript()), screen_lines(dialogue)) << session->transcript();
  EXPECT_EQ(session->transcript().find(complete), std::string::npos) << session->transcript();
}

// Ctrl-C typed while the line shows: the terminal echoes ^C after the line,
// and the line's removal takes that too, leaving the cursor at the start of
// an empty line for the shell's prompt.
TEST_F(progress_line, ctrl_c_leaves_the_cursor_at_the_start_of_an_empty_line) {
  start(std::uint64_t{1} << 40, std::uint64_t{4} << 30);
  if (IsSkipped()) {
    return;
  }
  ASSERT_TRUE(session->wait_for("% ")) << session->transcript();
  session->type("\x03");
  EXPECT_TRUE(killed_by(session->wait_exit(std::chrono::seconds(300)), SIGINT));
  const std::string& shown = session->transcript();
  EXPECT_NE(shown.find("^C"), std::string::npos) << shown;
  EXPECT_EQ(screen_lines(shown), screen_lines(dialogue)) << shown;
  EXPECT_TRUE(shown.ends_with("\r")) << shown;
}

// homosub's note: how many bytes of how many it dropped, before "Process
// Complete" and only when it dropped any.
struct note_case {
  const char* what;
  std::string input;
  std::string note;  // on standard error, exactly
};

TEST(homosub_note, counts_the_dropped_bytes) {
  const std::string all_values = [] {
    std::string values;
    for (int value = 0; value < 256; ++value) {
      values.push_back(static_cast<char>(value));
    }
    return values;
  }();
  const std::string tail = " input bytes were dropped and cannot be recovered from this file\n";
  const std::vector<note_case> cases = {
      {"nothing dropped", "Plain text, 1 line!\r\n", ""},
      {"an empty file", "", ""},
      {"one dropped", "a_b",
       "homosub: f.quv: 1 of 3 input bytes was dropped and cannot be "
       "recovered from this file\n"},
      {"brackets, braces and an accent", "[x] {y} ~caf\xc3\xa9\n",
       "homosub: f.quv: 7 of 15" + tail},
      // Kept: 0 to 0x5A and the small letters, 91 + 26 values.
      {"every byte value", all_values, "homosub: f.quv: 139 of 256" + tail},
  };
  for (const note_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    write_file(dir.file("f"), bytes(c.input.begin(), c.input.end()));
    console_session::wiring wired;
    console_session session(homosub_program().path, dir.path(), {},
                            console_session::terminal::controlling, console_session::user::same,
                            wired);
    session.send_input("f\n\n");
    ASSERT_TRUE(accept_null_key(session)) << session.transcript();
    EXPECT_TRUE(exited_with(session.wait_exit(), 0)) << session.transcript();
    EXPECT_EQ(session.errors(), c.note);
    EXPECT_TRUE(session.transcript().ends_with(null_key_dialog() + std::string(complete)));
  }
}

TEST(homosub_note, comes_before_process_complete) {
  scratch_dir dir;
  write_file(dir.file("f"), {'a', 0xFF, 'b'});
  console_session::wiring wired;
  wired.error_at_terminal = true;
  console_session session(homosub_program().path, dir.path(), {},
                          console_session::terminal::controlling, console_session::user::same,
                          wired);
  session.send_input("f\n\n");
  ASSERT_TRUE(accept_null_key(session)) << session.transcript();
  EXPECT_TRUE(exited_with(session.wait_exit(), 0)) << session.transcript();
  EXPECT_TRUE(session.transcript().ends_with(
      null_key_dialog() +
      "homosub: f.quv: 1 of 3 input bytes was dropped and cannot be recovered from this file\n" +
      std::string(complete)))
      << session.transcript();
}

}  // namespace
}  // namespace quv_test
