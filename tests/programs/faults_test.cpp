// Faults of a run, on the real programs: signals at every step, broken
// consoles and pipes, refused files and awkward names. After each, no
// incomplete output is left and the terminal is as it was.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "programs.hpp"

namespace quv_test {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh scratch folder and runs once per program given as its parameter. A test
// starts a run, breaks it at a chosen point, then checks three things: how the process ended, what
// it printed and what is left in the folder.
class faults : public testing::TestWithParam<const program*> {
 protected:
  const program& p() const { return *GetParam(); }

  // Starts the program on `name`, answers the pause and, for a keyed
  // program, accepts a null key.
  std::unique_ptr<console_session> start_run(
      const std::string& name, console_session::user who = console_session::user::same) {
    auto session =
        std::make_unique<console_session>(p().path, dir.path(), std::vector<std::string>{},
                                          console_session::terminal::controlling, who);
    session->send_input(name + "\n");
    // Index 0 means the pause was reached. A refused file prints "Could not open" instead and
    // never gets to the key dialog, so that run is only sent its Enter.
    if (session->wait_for_any({"Press <enter> to continue", "Could not open"}) == 0) {
      session->send_input("\n");
      if (p().keyed) {
        EXPECT_TRUE(accept_null_key(*session));
      }
    } else {
      session->send_input("\n");
    }
    return session;
  }

  // True when the folder holds exactly these names. The count includes hidden files, so a leftover
  // temporary fails the check: "large" beside a hidden file counts 2 against 1 name. The names
  // must be distinct, since a repeated one would raise the expected count.
  bool only_these_files(std::initializer_list<std::string> names) const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      ++count;
    }
    for (const auto& name : names) {
      if (!file_exists(dir.file(name))) {
        return false;
      }
    }
    return count == names.size();
  }

  // Shared by all the runs of a looping test, so something left behind by one signal or name is
  // still there when the next is checked.
  scratch_dir dir;
};

// No file has been named yet, so the folder must stay entirely empty.
TEST_P(faults, a_signal_at_the_name_prompt_ends_the_program_by_it) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    console_session session(p().path, dir.path());
    ASSERT_TRUE(session.wait_for(name_prompt));
    session.send_signal(sig);
    EXPECT_TRUE(killed_by(session.wait_exit(), sig)) << sig;
    EXPECT_TRUE(only_these_files({}));
  }
}

TEST_P(faults, a_signal_while_coding_removes_the_output) {
  // Sparse, so that it takes no disk to hold and long enough to code.
  write_sparse_file(dir.file("large"), off_t{64} << 30);
  // SIGKILL is not in the list because a process cannot catch it to clean up. Dying by the signal
  // itself is required: a program that cleaned up and then exited with a status would fail
  // killed_by.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                        SIGPROF, SIGABRT, SIGSEGV, SIGRTMIN + 1}) {
    const auto session = start_run("large");
    // A signal sent before coding starts would test the pause or the key dialog instead.
    ASSERT_TRUE(wait_for_coding(*session)) << sig;
    session->send_signal(sig);
    EXPECT_TRUE(killed_by(session->wait_exit(), sig)) << sig << " " << session->transcript();
    EXPECT_TRUE(only_these_files({"large"})) << sig;
  }
}

// A CPU time limit ends the run by SIGXCPU, wherever it is.
TEST_P(faults, a_cpu_time_limit_while_coding_removes_the_output) {
  write_sparse_file(dir.file("large"), off_t{64} << 30);
  const auto session = start_run("large");
  ASSERT_TRUE(wait_for_coding(*session));
  // Only the soft limit is set to one second, as that one sends SIGXCPU. Reaching a hard limit
  // brings SIGKILL, which would leave no chance to remove the output.
  const rlimit one_second{1, RLIM_INFINITY};
  ASSERT_EQ(prlimit(session->pid(), RLIMIT_CPU, &one_second, nullptr), 0);
  const int status = session->wait_exit();
  EXPECT_TRUE(killed_by(status, SIGXCPU)) << status << " " << session->transcript();
  EXPECT_TRUE(only_these_files({"large"}));
}

// A write that fails after many that succeeded: 3 MiB of output allowed
// (RLIMIT_FSIZE, which the program inherits), 8 MiB of input.
TEST_P(faults, a_file_size_limit_met_far_into_the_file_is_a_failed_write) {
  write_file(dir.file("big"), random_bytes(std::size_t{8} << 20, 11));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // Only the soft limit is lowered; the hard one stays as it was, so the saved value can be put
  // back without privileges.
  limited.rlim_cur = rlim_t{3} << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const auto session = start_run("big");
  // The program took the limit over when it started, so restoring it here affects only the test
  // process, whose own later writes must not be cut off at 3 MiB.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  const int status = session->wait_exit();
  // A write past the limit also raises SIGXFSZ, which by default kills the process. Exit status 1
  // shows that the program got the error back and reported it.
  EXPECT_TRUE(exited_with(status, 1)) << status;
  const std::string& transcript = session->transcript();
  EXPECT_TRUE(transcript.ends_with("Could not write output file big.quv")) << transcript;
  EXPECT_EQ(session->errors(), p().name + ": big.quv: File too large\n");
  EXPECT_EQ(transcript.find("Process Complete"), std::string::npos);
  EXPECT_TRUE(only_these_files({"big"}));
}

TEST_P(faults, names_with_awkward_bytes_and_paths) {
  const bytes input = random_bytes(77, 21);
  ::mkdir(dir.file("a folder").c_str(), 0755);
  const std::string longest(251, 'n');  // with ".quv", the longest name a folder takes
  // Covers bytes that are not valid UTF-8, a control character, a name that looks like an option,
  // a path through "..", the length limit and an absolute path.
  for (const std::string& name :
       {std::string("caf\xc3\xa9 \xff\x01 name"), std::string("--"),
        std::string("a folder/../a folder/x y"), longest, dir.file("absolute")}) {
    // A relative name is resolved in the scratch folder, where the program runs; an absolute one
    // is used as it stands.
    write_file(name.front() == '/' ? name : dir.file(name), input);
    const auto session = start_run(name);
    EXPECT_TRUE(exited_with(session->wait_exit(), 0)) << name << session->transcript();
    const std::string output = (name.front() == '/' ? name : dir.file(name)) + ".quv";
    EXPECT_EQ(read_file(output), encode(p(), input)) << name;
  }
}

// The input's 255 characters just fit in a folder entry, so it opens; ".quv" makes 259, so only
// the output is refused.
TEST_P(faults, an_output_name_too_long_for_the_folder_is_refused) {
  const std::string name(255, 'n');
  write_file(dir.file(name), random_bytes(10, 22));
  const auto session = start_run(name);
  EXPECT_TRUE(exited_with(session->wait_exit(), 1));
  EXPECT_EQ(session->transcript(),
            std::string(name_prompt) + "Could not open output file " + name + ".quv");
  EXPECT_EQ(session->errors(), p().name + ": " + name + ".quv: File name too long\n");
}

// Permissions mean nothing to root, so these run the program as "nobody".
TEST_P(faults, files_the_user_may_not_open_are_refused) {
  const bytes input = random_bytes(30, 23);
  ::chmod(dir.path().c_str(), 0777);
  if (!can_run_unprivileged(p().path, dir.path())) {
    GTEST_SKIP() << "the program cannot be run as \"nobody\" from where it is built";
  }
  ::mkdir(dir.file("locked").c_str(), 0755);
  write_file(dir.file("locked/f"), input);
  write_file(dir.file("kept"), input);
  // The folder is writable by everyone, so replacing this file by a rename would be allowed. The
  // refusal expected below has to come from the file's own read-only bits.
  write_file(dir.file("kept.quv"), {1, 2, 3});
  ::chmod(dir.file("kept.quv").c_str(), 0444);
  write_file(dir.file("secret"), input);
  ::chmod(dir.file("secret").c_str(), 0600);
  // As root, the files belong to root and "nobody" is held back by the bits for others. Otherwise
  // the owner runs the program, so the owner's own bits must refuse: 0555 forbids new files in the
  // folder, 0200 forbids reading.
  if (geteuid() != 0) {
    // Without root the files belong to the user: take the rights away instead.
    ::chmod(dir.file("locked").c_str(), 0555);
    ::chmod(dir.file("secret").c_str(), 0200);
  }
  const struct {
    std::string name;
    std::string message;
    std::string reason;
  } cases[] = {
      {"locked/f", "Could not open output file locked/f.quv", "locked/f.quv: Permission denied"},
      {"kept", "Could not open output file kept.quv", "kept.quv: Permission denied"},
      {"secret", "Could not open input file secret", "secret: Permission denied"},
  };
  for (const auto& c : cases) {
    const auto session = start_run(c.name, console_session::user::unprivileged);
    EXPECT_TRUE(exited_with(session->wait_exit(), 1)) << c.name;
    // The exact match also shows that the refusal comes before the banner and the pause.
    EXPECT_EQ(session->transcript(), std::string(name_prompt) + c.message);
    EXPECT_EQ(session->errors(), p().name + ": " + c.reason + "\n");
  }
  EXPECT_EQ(read_file(dir.file("kept.quv")), bytes({1, 2, 3}));
  EXPECT_EQ(folder_names(dir.file("locked")), std::vector<std::string>{"f"});
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{"kept", "kept.quv", "locked", "secret"}));
  ::chmod(dir.file("locked").c_str(), 0755);
}

// Standard output read by a program that goes away after the banner.
TEST_P(faults, a_reader_of_the_output_that_goes_away) {
  const bytes input = random_bytes(1000, 24);
  write_file(dir.file("f"), input);
  int to_program[2];
  int from_program[2];
  ASSERT_EQ(pipe(to_program), 0);
  ASSERT_EQ(pipe(from_program), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no console: the keyed programs have only the pipe to print to
    dup2(to_program[0], 0);
    dup2(from_program[1], 1);
    close(to_program[1]);
    // If the child kept this read end, the pipe would still have a reader after the test closes
    // its own, and no SIGPIPE would come.
    close(from_program[0]);
    // An ignored signal stays ignored across exec, so the default is set here in case the test
    // runner ignores SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.path().c_str()) == 0) {
      execl(p().path.c_str(), p().path.c_str(), nullptr);
    }
    // Reached only if chdir or exec fails; _exit keeps the child from going on as a second copy of
    // the test runner.
    _exit(127);
  }
  close(to_program[0]);
  // With this write end still open here, a program that died early would leave the read below
  // waiting forever instead of returning 0.
  close(from_program[1]);
  std::string seen;
  char buffer[256];
  ASSERT_EQ(write(to_program[1], "f\n", 2), 2);
  // One read may bring only part of the text, so the pieces are gathered until the whole prompt is
  // there.
  while (seen.find("Press <enter> to continue") == std::string::npos) {
    const ssize_t got = read(from_program[0], buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  // Closed after the pause is seen and before Enter is sent, so the program's next print is the
  // one that meets the broken pipe.
  close(from_program[0]);
  ASSERT_EQ(write(to_program[1], "\n", 1), 1);
  close(to_program[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(killed_by(status, SIGPIPE)) << status;
  // A keyed program prints its key instructions next and dies there, before coding. The other
  // prints next only when its output is already in place.
  if (p().keyed) {
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"f"});  // ended before its key
  } else {
    EXPECT_EQ(read_file(dir.file("f.quv")), encode(p(), input));  // complete before the end
  }
}

INSTANTIATE_TEST_SUITE_P(programs, faults,
                         testing::Values(&digitweave_program(), &phicode_program(),
                                         &homosub_program()),
                         test_name_of_program());

// The key dialog under job control and a console that goes away.
class console_faults : public testing::TestWithParam<const program*> {
 protected:
  const program& p() const { return *GetParam(); }
  scratch_dir dir;
};

TEST_P(console_faults, a_stop_and_continue_in_the_dialog) {
  const bytes input = random_bytes(500, 25);
  write_file(dir.file("f"), input);
  console_session session(p().path, dir.path(), {}, console_session::terminal::job_control);
  session.send_input("f\n");
  ASSERT_TRUE(session.wait_for("Press <enter> to continue"));
  // Taken at the pause, before the dialog changes the terminal, as the state to compare with
  // during the stop and after the end.
  const struct termios before = session.terminal_settings();
  session.send_input("\n");
  ASSERT_TRUE(session.wait_for("Please enter a key:\n"));
  session.type("a");
  ASSERT_TRUE(session.wait_for("a"));
  session.type("\x1a");  // Ctrl-Z
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!session.stopped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(session.stopped());
  // While the program is stopped, the terminal must be back in its ordinary mode for whoever uses
  // it meanwhile.
  EXPECT_TRUE(same_terminal_settings(before, session.terminal_settings()));
  session.send_signal(SIGCONT);
  // Typed only once the dialog has its keystroke mode back.
  deadline = std::chrono::steady_clock::now() + 30s;
  while ((session.terminal_settings().c_lflag & ICANON) != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // The "a" typed before the stop must still be held, so that the key is "ab", as the expected
  // output below assumes.
  session.type("b\r");
  ASSERT_TRUE(session.wait_for("Correct? (Y/N) \n"));
  session.type("Y");
  EXPECT_TRUE(exited_with(session.wait_exit(), 0)) << session.transcript();
  EXPECT_EQ(read_file(dir.file("f.quv")), encode(p(), input, make_key("ab")));
  EXPECT_TRUE(same_terminal_settings(before, session.terminal_settings()));
}

TEST_P(console_faults, no_console_for_the_key_is_reported_with_its_reason) {
  write_file(dir.file("f"), random_bytes(10, 27));
  console_session session(p().path, dir.path(), {}, console_session::terminal::none);
  // The name and the pause's Enter can go together because both are read from standard input; the
  // key is read from /dev/tty, which cannot be opened without a controlling terminal.
  session.send_input("f\n\n");
  EXPECT_TRUE(exited_with(session.wait_exit(), 1));
  EXPECT_EQ(session.transcript(),
            std::string(name_prompt) + banner(p()) + "Could not read from the console");
  EXPECT_EQ(session.errors(), p().name + ": /dev/tty: No such device or address\n");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"f"});
}

TEST_P(console_faults, a_console_that_goes_away_in_the_dialog) {
  write_file(dir.file("f"), random_bytes(10, 26));
  console_session session(p().path, dir.path());
  session.send_input("f\n");
  ASSERT_TRUE(session.wait_for("Press <enter> to continue"));
  session.send_input("\n");
  ASSERT_TRUE(session.wait_for("Please enter a key:\n"));
  session.hang_up();
  const int status = session.wait_exit();
  // The hang-up can reach the program as SIGHUP or as a failed use of the terminal, whichever
  // comes first, so both ends are accepted. Only the second prints a reason, and its wording after
  // the device name is left open.
  EXPECT_TRUE(exited_with(status, 1) || killed_by(status, SIGHUP)) << status;
  if (exited_with(status, 1)) {
    EXPECT_TRUE(session.errors().starts_with(p().name + ": /dev/tty: ")) << session.errors();
  }
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"f"});
}

// digitweave is left out because it has no key dialog.
INSTANTIATE_TEST_SUITE_P(programs, console_faults,
                         testing::Values(&phicode_program(), &homosub_program()),
                         test_name_of_program());

}  // namespace
}  // namespace quv_test
