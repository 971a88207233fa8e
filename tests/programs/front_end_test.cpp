// The file dialogue and the run, as a user meets them in each program.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "programs.hpp"

namespace quv_test {
namespace {

class front_end : public testing::TestWithParam<const program*> {
 protected:
  const program& p() const { return *GetParam(); }

  // Runs the program with `name` typed and, unless it fails to open a file,
  // the pause and a null key answered. The transcript is kept.
  int run(const std::string& name, const std::vector<std::string>& arguments = {}) {
    console_session session(p().path, dir.path(), arguments);
    session.send_input(name + "\n");
    if (session.wait_for_any({"Press <enter> to continue", "Could not open"}) == 0) {
      session.send_input("typed before Enter\n");
      if (p().keyed) {
        EXPECT_TRUE(accept_null_key(session)) << session.transcript();
      }
    } else {
      session.send_input("\n");
    }
    const int status = session.wait_exit();
    transcript = session.transcript();
    errors = session.errors();
    return status;
  }

  // The line a failure tells on standard error, just before its message.
  std::string reason(const std::string& name, const std::string& why) const {
    return p().name + ": " + name + ": " + why + "\n";
  }

  // What a null-key run prints between the pause and the end.
  std::string dialog() const {
    if (!p().keyed) {
      return "";
    }
    return key_instructions() + "\r" + key_review("\r", true) + "Y\n" + null_key_warning() + "N\n";
  }

  scratch_dir dir;
  std::string transcript;
  std::string errors;
};

TEST_P(front_end, codes_a_file_and_says_so) {
  // Past 2 MB: many chunks, an odd last byte.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{300001}, std::size_t{2000003}}) {
    const bytes input = random_bytes(size, static_cast<std::uint32_t>(size));
    write_file(dir.file("data.bin"), input);
    const int status = run("data.bin");
    EXPECT_TRUE(exited_with(status, 0)) << status;
    EXPECT_EQ(transcript,
              std::string(name_prompt) + banner(p()) + dialog() + std::string(complete));
    EXPECT_EQ(read_file(dir.file("data.bin.quv")), encode(p(), input)) << size << " bytes";
    EXPECT_EQ(read_file(dir.file("data.bin")), input);
    // A run that succeeds tells nothing on a pipe but homosub's count of
    // what it dropped.
    EXPECT_EQ(errors, end_note(p(), input, "data.bin.quv"));
  }
}

TEST_P(front_end, output_name_is_the_typed_name_with_quv_appended) {
  ::mkdir(dir.file("sub").c_str(), 0755);
  const bytes input = random_bytes(100, 7);
  for (const std::string name :
       {"a file name longer than twelve.txt", "twice.quv", "sub/x", "-dash", "   "}) {
    write_file(dir.file(name), input);
    EXPECT_TRUE(exited_with(run(name), 0)) << name << ": " << transcript;
    EXPECT_EQ(read_file(dir.file(name + ".quv")), encode(p(), input)) << name;
  }
}

TEST_P(front_end, empty_lines_repeat_the_prompt) {
  write_file(dir.file("f"), random_bytes(10, 1));
  EXPECT_TRUE(exited_with(run("\n\nf"), 0));
  EXPECT_EQ(transcript.rfind(std::string(name_prompt) + std::string(name_prompt) +
                                 std::string(name_prompt) + banner(p()),
                             0),
            0U)
      << transcript;
}

TEST_P(front_end, a_line_ended_by_carriage_return_and_newline_names_the_file) {
  write_file(dir.file("crlf"), random_bytes(10, 2));
  EXPECT_TRUE(exited_with(run("crlf\r"), 0)) << transcript;
  EXPECT_TRUE(file_exists(dir.file("crlf.quv")));
}

TEST_P(front_end, an_existing_output_is_replaced) {
  const bytes input = random_bytes(50, 3);
  write_file(dir.file("f"), input);
  write_file(dir.file("f.quv"), random_bytes(5000, 4));
  EXPECT_TRUE(exited_with(run("f"), 0));
  EXPECT_EQ(read_file(dir.file("f.quv")), encode(p(), input));
}

TEST_P(front_end, command_line_arguments_change_nothing) {
  const bytes input = random_bytes(999, 5);
  write_file(dir.file("f"), input);
  EXPECT_TRUE(exited_with(run("f", {"--key", "other.txt", "-k", "key"}), 0));
  EXPECT_EQ(read_file(dir.file("f.quv")), encode(p(), input));
  EXPECT_FALSE(file_exists(dir.file("other.txt.quv")));
}

TEST_P(front_end, an_input_that_cannot_be_opened_is_reported) {
  ::mkdir(dir.file("folder").c_str(), 0755);
  ::mkfifo(dir.file("fifo").c_str(), 0600);
  const struct {
    std::string name;
    std::string why;
  } cases[] = {
      {"no such file", "No such file or directory"},
      {"folder", "is a directory"},
      {"fifo", "is not a regular file"},
  };
  for (const auto& c : cases) {
    const int status = run(c.name);
    EXPECT_TRUE(exited_with(status, 1)) << c.name << ": " << status;
    EXPECT_EQ(transcript, std::string(name_prompt) + "Could not open input file " + c.name);
    EXPECT_EQ(errors, reason(c.name, c.why));
    EXPECT_FALSE(file_exists(dir.file(c.name + ".quv"))) << c.name;
  }
}

// Only a file or a link may take the output's name: anything else there is
// refused and left as it was, and no temporary file is left beside it.
TEST_P(front_end, an_output_name_held_by_something_else_is_refused) {
  write_file(dir.file("f"), random_bytes(10, 6));
  const struct {
    const char* what;
    mode_t type;
    int (*make)(const std::string& path);
    const char* why;
  } cases[] = {
      {"a folder", S_IFDIR, [](const std::string& path) { return ::mkdir(path.c_str(), 0755); },
       "is a directory"},
      {"a FIFO", S_IFIFO, [](const std::string& path) { return ::mkfifo(path.c_str(), 0644); },
       "is not a regular file"},
      {"a socket", S_IFSOCK,
       [](const std::string& path) { return ::mknod(path.c_str(), S_IFSOCK | 0644, 0); },
       "is not a regular file"},
      {"a device", S_IFCHR,
       [](const std::string& path) { return ::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)); },
       "is not a regular file"},
  };
  for (const auto& c : cases) {
    const std::string output = dir.file("f.quv");
    if (c.make(output) != 0) {
      ADD_FAILURE() << "cannot make " << c.what;
      continue;
    }
    EXPECT_TRUE(exited_with(run("f"), 1)) << c.what;
    EXPECT_EQ(transcript, std::string(name_prompt) + "Could not open output file f.quv") << c.what;
    EXPECT_EQ(errors, reason("f.quv", c.why));
    struct stat info {};
    EXPECT_EQ(::lstat(output.c_str(), &info), 0) << c.what;
    EXPECT_EQ(info.st_mode & S_IFMT, c.type) << c.what;
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f", "f.quv"})) << c.what;
    ::remove(output.c_str());
  }
}

TEST_P(front_end, an_output_name_that_leads_to_the_input_leaves_it_untouched) {
  const bytes input = random_bytes(64, 8);
  write_file(dir.file("hard"), input);
  ASSERT_EQ(::link(dir.file("hard").c_str(), dir.file("hard.quv").c_str()), 0);
  write_file(dir.file("soft"), input);
  ASSERT_EQ(::symlink("soft", dir.file("soft.quv").c_str()), 0);
  for (const std::string name : {"hard", "soft"}) {
    EXPECT_TRUE(exited_with(run(name), 1)) << name;
    EXPECT_EQ(transcript, std::string(name_prompt) + "Could not open output file " + name + ".quv");
    EXPECT_EQ(errors, reason(name + ".quv", "is the input file"));
    EXPECT_EQ(read_file(dir.file(name)), input) << name;
  }
}

// A symbolic link at the output's name is replaced itself: its target, a
// file of someone else's or a device, is never written.
TEST_P(front_end, a_link_at_the_output_name_is_replaced_not_followed) {
  const bytes input = random_bytes(3000, 12);
  write_file(dir.file("f"), input);
  const bytes victim = random_bytes(100, 13);
  write_file(dir.file("victim"), victim);
  ::chmod(dir.file("victim").c_str(), 0640);
  for (const std::string target : {"victim", "/dev/full", "no such file", "."}) {
    ASSERT_EQ(::symlink(target.c_str(), dir.file("f.quv").c_str()), 0);
    EXPECT_TRUE(exited_with(run("f"), 0)) << target << ": " << transcript;
    struct stat info {};
    ASSERT_EQ(::lstat(dir.file("f.quv").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << target;
    EXPECT_EQ(read_file(dir.file("f.quv")), encode(p(), input)) << target;
    EXPECT_EQ(read_file(dir.file("victim")), victim) << target;
    EXPECT_EQ(file_mode(dir.file("victim")), 0640U) << target;
    ::remove(dir.file("f.quv").c_str());
  }
}

// A full disk, as a file size limit shows it: the write fails.
TEST_P(front_end, a_full_disk_is_a_failure_not_a_success) {
  write_file(dir.file("f"), random_bytes(300000, 9));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const int status = run("f");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_TRUE(exited_with(status, 1)) << status;
  EXPECT_EQ(transcript, std::string(name_prompt) + banner(p()) + dialog() +
                            "Could not write output file f.quv");
  EXPECT_EQ(errors, reason("f.quv", "File too large"));
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"f"});
}

// A read that fails mid-run: the program's own memory, read from address 0,
// through a link that names it as a regular file.
TEST_P(front_end, a_failed_read_is_reported_with_its_reason) {
  ASSERT_EQ(::symlink("/proc/self/mem", dir.file("mem").c_str()), 0);
  const int status = run("mem");
  if (transcript.ends_with("Could not open input file mem")) {
    GTEST_SKIP() << "this user may not open a process's memory here: " << errors;
  }
  EXPECT_TRUE(exited_with(status, 1)) << status;
  EXPECT_EQ(transcript,
            std::string(name_prompt) + banner(p()) + dialog() + "Could not read input file mem");
  EXPECT_EQ(errors, reason("mem", "Input/output error"));
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"mem"});
}

TEST_P(front_end, input_that_ends_at_the_name_prompt_ends_the_program) {
  console_session session(p().path, dir.path());
  session.send_input("\n");
  session.close_input();
  EXPECT_TRUE(exited_with(session.wait_exit(), 1));
  EXPECT_EQ(session.transcript(), std::string(name_prompt) + std::string(name_prompt));
  EXPECT_EQ(session.errors(), p().name + ": standard input ended at the name prompt\n");
}

TEST_P(front_end, input_that_ends_at_the_pause_leaves_no_output) {
  write_file(dir.file("f"), random_bytes(10, 10));
  console_session session(p().path, dir.path());
  session.send_input("f\n");
  ASSERT_TRUE(session.wait_for("Press <enter> to continue"));
  session.close_input();
  EXPECT_TRUE(exited_with(session.wait_exit(), 1));
  EXPECT_EQ(session.transcript(), std::string(name_prompt) + banner(p()));
  EXPECT_EQ(session.errors(), p().name + ": standard input ended at the pause\n");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"f"});
}

// Every signal that ends a process, not only the usual few: the temporary
// output made when the name was typed goes with it. It has no name where the
// file system allows that, and a hidden one elsewhere.
TEST_P(front_end, a_signal_at_the_pause_removes_the_output_and_ends_by_that_signal) {
  write_file(dir.file("f"), random_bytes(10, 11));
  for (const bool named : {false, true}) {
    const bool hidden_file = named || !unnamed_files_work(dir.path());
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                          SIGPROF, SIGABRT, SIGSEGV, SIGPIPE, SIGRTMIN + 2}) {
      const auto session = launch(p(), dir.path(), {.named_output = named});
      session->send_input("f\n");
      ASSERT_TRUE(session->wait_for("Press <enter> to continue"));
      const std::vector<std::string> names = folder_names(dir.path());
      ASSERT_EQ(names.size(), hidden_file ? 2U : 1U) << sig;
      EXPECT_TRUE(!hidden_file || names[0].starts_with(".f.quv.")) << names[0];
      session->send_signal(sig);
      const int status = session->wait_exit();
      EXPECT_TRUE(killed_by(status, sig)) << sig << " " << status;
      EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"f"}) << sig;
    }
  }
}

// Standard error on the terminal that shows the dialogue, as at a shell with
// the name and the Enter piped in: the reason for an end of standard input
// starts a line of its own, also after the pause's text, which has no line
// end and no echoed Enter after it; and no line is left empty.
TEST(end_of_input, the_reason_starts_a_line_of_its_own_on_a_shared_terminal) {
  const program& p = digitweave_program();
  scratch_dir dir;
  write_file(dir.file("f"), random_bytes(10, 10));
  for (const bool at_the_pause : {false, true}) {
    SCOPED_TRACE(at_the_pause ? "at the pause" : "at the name prompt");
    console_session::wiring wired;
    wired.error_at_terminal = true;
    console_session session(p.path, dir.path(), {}, console_session::terminal::controlling,
                            console_session::user::same, wired);
    if (at_the_pause) {
      session.send_input("f\n");
      ASSERT_TRUE(session.wait_for("Press <enter> to continue"));
    }
    session.close_input();
    EXPECT_TRUE(exited_with(session.wait_exit(), 1));
    EXPECT_EQ(session.transcript(),
              at_the_pause ? std::string(name_prompt) + banner(p) +
                                 "\ndigitweave: standard input ended at the pause\n"
                           : std::string(name_prompt) +
                                 "digitweave: standard input ended at the name prompt\n");
  }
}

// After an open failure the program waits for Enter, as it always has. Where
// the terminal shows standard error too, a hint says so meanwhile; it goes
// again as the wait ends, by Enter, by the end of the input (Ctrl-D) or by a
// signal (Ctrl-C), and the screen is as it would have been without it.
TEST(open_failure, a_hint_shows_while_the_program_waits_for_enter) {
  const struct {
    const char* what;
    std::string key;
    std::string echo;  // what the key's own echo would have shown
    bool interrupted;
  } cases[] = {
      {"Enter", "\r", "\n", false},
      {"text and Enter", "no effect\r", "\n", false},
      {"Ctrl-D", "\x04", "", false},
      {"Ctrl-C", "\x03", "", true},
  };
  const program& p = digitweave_program();
  scratch_dir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    console_session::wiring wired;
    wired.input_at_terminal = true;
    wired.error_at_terminal = true;
    wired.term = "dumb";  // the name as a plain line, echoed by the terminal
    console_session session(p.path, dir.path(), {}, console_session::terminal::controlling,
                            console_session::user::same, wired);
    const struct termios before = session.terminal_settings();
    ASSERT_TRUE(session.wait_for(name_prompt));
    session.type("nosuch\r");
    ASSERT_TRUE(session.wait_for("Could not open input file nosuch"));
    ASSERT_TRUE(session.wait_for(" (press Enter)")) << session.transcript();
    session.type(c.key);
    const int status = session.wait_exit();
    EXPECT_TRUE(c.interrupted ? killed_by(status, SIGINT) : exited_with(status, 1)) << status;
    const std::string without_hint = std::string(name_prompt) + "nosuch\n" +
                                     "digitweave: nosuch: No such file or directory\n" +
                                     "Could not open input file nosuch" + c.echo;
    EXPECT_EQ(screen_lines(session.transcript()), screen_lines(without_hint))
        << session.transcript();
    EXPECT_TRUE(same_terminal_settings(session.terminal_settings(), before));
  }
}

// A hint that would not fit after the message on its line is not shown: once
// wrapped to the next line, it could not be taken off.
TEST(open_failure, a_hint_shows_only_where_it_fits_on_the_line) {
  const program& p = digitweave_program();
  scratch_dir dir;
  for (const unsigned short columns : {80, 50}) {
    SCOPED_TRACE(columns);
    console_session::wiring wired;
    wired.input_at_terminal = true;
    wired.error_at_terminal = true;
    wired.term = "dumb";
    wired.columns = columns;
    console_session session(p.path, dir.path(), {}, console_session::terminal::controlling,
                            console_session::user::same, wired);
    ASSERT_TRUE(session.wait_for(name_prompt));
    // "Could not open input file " and the name take 44 columns, the hint 14.
    session.type("a-name-of-fourteen\r");
    ASSERT_TRUE(session.wait_for("Could not open input file a-name-of-fourteen"));
    const bool fits = columns == 80;
    EXPECT_EQ(session.wait_for(" (press Enter)", std::chrono::seconds(fits ? 30 : 1)), fits);
    session.type("\r");
    EXPECT_TRUE(exited_with(session.wait_exit(), 1));
  }
}

// No hint where nobody waits at the terminal: standard input a pipe.
TEST(open_failure, no_hint_where_standard_input_is_not_the_terminal) {
  const program& p = digitweave_program();
  scratch_dir dir;
  console_session::wiring wired;
  wired.error_at_terminal = true;
  console_session session(p.path, dir.path(), {}, console_session::terminal::controlling,
                          console_session::user::same, wired);
  session.send_input("nosuch\n");
  ASSERT_TRUE(session.wait_for("Could not open input file nosuch"));
  session.send_input("\n");
  EXPECT_TRUE(exited_with(session.wait_exit(), 1));
  EXPECT_EQ(session.transcript(), std::string(name_prompt) +
                                      "digitweave: nosuch: No such file or directory\n" +
                                      "Could not open input file nosuch");
}

INSTANTIATE_TEST_SUITE_P(programs, front_end,
                         testing::Values(&digitweave_program(), &phicode_program(),
                                         &homosub_program()),
                         test_name_of_program());

}  // namespace
}  // namespace quv_test
