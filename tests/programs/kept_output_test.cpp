// An earlier output is never lost and a partial one never left: whatever
// ends a run, NAME.quv is either as it was or one run's complete output.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "programs.hpp"

namespace quv_test {
namespace {

class kept_output : public testing::TestWithParam<const program*> {
 public:
  const program& p() const { return *GetParam(); }

  std::unique_ptr<console_session> start(
      console_session::terminal mode = console_session::terminal::controlling) const {
    auto session =
        std::make_unique<console_session>(p().path, dir.path(), std::vector<std::string>{}, mode);
    session->send_input("f\n");
    return session;
  }

  // Answers the pause and, for a keyed program, accepts a null key.
  void answer_dialog(console_session& session) const {
    EXPECT_TRUE(session.wait_for("Press <enter> to continue"));
    session.send_input("\n");
    if (p().keyed) {
      EXPECT_TRUE(accept_null_key(session)) << session.transcript();
    }
  }

  scratch_dir dir;
};

// Each way a run can end early, with an earlier output in place. The input
// is large where the run must be caught while it codes.
struct abort_point {
  const char* what;
  bool keyed_only;
  bool while_coding;
  console_session::terminal mode;
  void (*end_run)(const kept_output& test, console_session& session);
  int status_code;  // the exit status, where no signal ends the run
  int sig;          // the signal that ends it, or 0
};

TEST_P(kept_output, an_earlier_output_survives_every_early_end) {
  const bytes earlier = random_bytes(4000, 31);
  write_file(dir.file("f.quv"), earlier);
  ASSERT_EQ(::chmod(dir.file("f.quv").c_str(), 0640), 0);
  const abort_point cases[] = {
      {"end of input at the pause", false, false, console_session::terminal::controlling,
       [](const kept_output&, console_session& s) {
         ASSERT_TRUE(s.wait_for("Press <enter> to continue"));
         s.close_input();
       },
       1, 0},
      {"Ctrl-C at the pause", false, false, console_session::terminal::controlling,
       [](const kept_output&, console_session& s) {
         ASSERT_TRUE(s.wait_for("Press <enter> to continue"));
         s.type("\x03");
       },
       0, SIGINT},
      {"Ctrl-C in the key dialog", true, false, console_session::terminal::controlling,
       [](const kept_output&, console_session& s) {
         ASSERT_TRUE(s.wait_for("Press <enter> to continue"));
         s.send_input("\n");
         ASSERT_TRUE(s.wait_for("Please enter a key:\n"));
         s.type("a\x03");
       },
       0, SIGINT},
      {"no console", true, false, console_session::terminal::none,
       [](const kept_output&, console_session& s) {
         ASSERT_TRUE(s.wait_for("Press <enter> to continue"));
         s.send_input("\n");
       },
       1, 0},
      {"a file size limit hit mid-run", false, false, console_session::terminal::controlling,
       [](const kept_output& t, console_session& s) {
         const rlimit limit{rlim_t{3} << 20, RLIM_INFINITY};
         ASSERT_EQ(prlimit(s.pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
         t.answer_dialog(s);
       },
       1, 0},
      {"SIGKILL while coding", false, true, console_session::terminal::controlling,
       [](const kept_output& t, console_session& s) {
         t.answer_dialog(s);
         ASSERT_TRUE(wait_for_coding(s));
         s.send_signal(SIGKILL);
       },
       0, SIGKILL},
      {"SIGUSR1 while coding", false, true, console_session::terminal::controlling,
       [](const kept_output& t, console_session& s) {
         t.answer_dialog(s);
         ASSERT_TRUE(wait_for_coding(s));
         s.send_signal(SIGUSR1);
       },
       0, SIGUSR1},
  };
  for (const auto& c : cases) {
    if (c.keyed_only && !p().keyed) {
      continue;
    }
    if (c.while_coding) {
      write_sparse_file(dir.file("f"), off_t{64} << 30);
    } else {
      write_file(dir.file("f"), random_bytes(std::size_t{8} << 20, 32));
    }
    const auto session = start(c.mode);
    c.end_run(*this, *session);
    const int status = session->wait_exit();
    if (c.sig != 0) {
      EXPECT_TRUE(killed_by(status, c.sig)) << c.what << ": " << status;
    } else {
      EXPECT_TRUE(exited_with(status, c.status_code)) << c.what << ": " << status;
    }
    EXPECT_EQ(session->transcript().find(complete), std::string::npos) << c.what;
    EXPECT_EQ(read_file(dir.file("f.quv")), earlier) << c.what;
    EXPECT_EQ(file_mode(dir.file("f.quv")), 0640U) << c.what;
    // A killed run cannot clean up: at most its hidden file is left, and
    // nothing where the output starts without a name.
    const std::vector<std::string> left = temp_outputs(dir, "f.quv");
    const bool may_leave = c.sig == SIGKILL && !unnamed_files_work(dir.path());
    EXPECT_LE(left.size(), may_leave ? 1U : 0U) << c.what;
    for (const auto& name : left) {
      ::remove(dir.file(name).c_str());
    }
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f", "f.quv"})) << c.what;
  }
  // Only a complete run replaces it.
  const bytes input = random_bytes(5000, 33);
  write_file(dir.file("f"), input);
  ASSERT_EQ(::chmod(dir.file("f").c_str(), 0604), 0);
  const auto session = start();
  answer_dialog(*session);
  EXPECT_TRUE(exited_with(session->wait_exit(), 0)) << session->transcript();
  EXPECT_EQ(read_file(dir.file("f.quv")), encode(p(), input));
  EXPECT_EQ(file_mode(dir.file("f.quv")), 0604U);
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f", "f.quv"}));
}

// The output is readable by no one who may not read the input: it takes the
// input's permission bits, whatever the umask, but no set-id or sticky bit.
TEST_P(kept_output, the_output_takes_the_input_permission_bits) {
  const bytes input = random_bytes(100, 34);
  const struct {
    mode_t input;
    mode_t output;
  } cases[] = {
      {0600, 0600}, {0640, 0640},  {0666, 0666},  {0755, 0755},
      {0444, 0444}, {04755, 0755}, {02750, 0750}, {01644, 0644},
  };
  for (const auto& c : cases) {
    write_file(dir.file("f"), input);
    ASSERT_EQ(::chmod(dir.file("f").c_str(), c.input), 0);
    const auto session = start();
    answer_dialog(*session);
    EXPECT_TRUE(exited_with(session->wait_exit(), 0)) << session->transcript();
    EXPECT_EQ(file_mode(dir.file("f.quv")), c.output) << std::oct << c.input;
    EXPECT_EQ(read_file(dir.file("f.quv")), encode(p(), input));
    ::remove(dir.file("f.quv").c_str());
  }
}

// Ctrl-\ ends the run by SIGQUIT, but no core file holds what the run held.
TEST_P(kept_output, a_quit_leaves_no_core_file) {
  write_file(dir.file("f"), random_bytes(100, 35));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &saved), 0);
  if (saved.rlim_max == 0) {
    GTEST_SKIP() << "core files are off for every process here: the test could not fail";
  }
  rlimit cores = saved;
  cores.rlim_cur = saved.rlim_max;  // the program would dump a core if it could
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &cores), 0);
  const auto session = start();
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &saved), 0);
  ASSERT_TRUE(session->wait_for("Press <enter> to continue"));
  if (p().keyed) {
    session->send_input("\n");
    ASSERT_TRUE(session->wait_for("Please enter a key:\n"));
    session->type("secret");
    ASSERT_TRUE(session->wait_for("secret"));
  }
  session->type("\x1c");
  const int status = session->wait_exit();
  EXPECT_TRUE(killed_by(status, SIGQUIT)) << status;
  EXPECT_FALSE(WCOREDUMP(status));
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"f"});
}

// The name is checked when the run starts and again when the output goes
// into place: what is put there meanwhile and may not be replaced (a folder,
// a FIFO, the input itself) makes the rename a failed write and stays.
TEST_P(kept_output, what_takes_the_name_meanwhile_is_left_alone) {
  struct meanwhile {
    const char* what;
    void (*make)(const scratch_dir&);
    void (*check)(const scratch_dir&);
    const char* why;
  };
  const meanwhile cases[] = {
      {"a folder",
       [](const scratch_dir& d) {
         ASSERT_EQ(::mkdir(d.file("f.quv").c_str(), 0755), 0);
         write_file(d.file("f.quv/kept"), {7, 8, 9});
       },
       [](const scratch_dir& d) {
         EXPECT_EQ(read_file(d.file("f.quv/kept")), bytes({7, 8, 9}));
       },
       "is a directory"},
      {"a FIFO",
       [](const scratch_dir& d) { ASSERT_EQ(::mkfifo(d.file("f.quv").c_str(), 0644), 0); },
       [](const scratch_dir& d) {
         struct stat info {};
         ASSERT_EQ(::lstat(d.file("f.quv").c_str(), &info), 0);
         EXPECT_TRUE(S_ISFIFO(info.st_mode));
       },
       "is not a regular file"},
      {"a hard link to the input",
       [](const scratch_dir& d) {
         ASSERT_EQ(::link(d.file("f").c_str(), d.file("f.quv").c_str()), 0);
       },
       [](const scratch_dir& d) { EXPECT_EQ(read_file(d.file("f.quv")), read_file(d.file("f"))); },
       "is the input file"},
      {"a symbolic link to the input",
       [](const scratch_dir& d) { ASSERT_EQ(::symlink("f", d.file("f.quv").c_str()), 0); },
       [](const scratch_dir& d) {
         struct stat info {};
         ASSERT_EQ(::lstat(d.file("f.quv").c_str(), &info), 0);
         EXPECT_TRUE(S_ISLNK(info.st_mode));
       },
       "is the input file"},
  };
  const bytes input = random_bytes(1000, 40);
  for (const meanwhile& c : cases) {
    write_file(dir.file("f"), input);
    const auto session = start();
    ASSERT_TRUE(session->wait_for("Press <enter> to continue"));
    c.make(dir);
    session->send_input("\n");
    if (p().keyed) {
      ASSERT_TRUE(accept_null_key(*session)) << c.what;
    }
    EXPECT_TRUE(exited_with(session->wait_exit(), 1)) << c.what;
    EXPECT_TRUE(session->transcript().ends_with("Could not write output file f.quv"))
        << c.what << ": " << session->transcript();
    EXPECT_EQ(session->errors(), p().name + ": f.quv: " + c.why + "\n") << c.what;
    c.check(dir);
    EXPECT_EQ(read_file(dir.file("f")), input) << c.what;
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f", "f.quv"})) << c.what;
    std::filesystem::remove_all(dir.file("f.quv"));
  }
}

// Memory that runs out (an address space limit set at the pause, a little
// above what the program holds) ends the run like a failed write, not by an
// abort that leaves the temporary output behind.
TEST_P(kept_output, memory_that_runs_out_is_a_failed_write) {
#if QUV_SANITIZED
  GTEST_SKIP() << "the sanitizers' allocator ends the program itself when memory runs out";
#endif
  const bytes earlier = random_bytes(300, 38);
  write_file(dir.file("f.quv"), earlier);
  write_file(dir.file("f"), random_bytes(std::size_t{1} << 20, 39));
  const auto session = start();
  ASSERT_TRUE(session->wait_for("Press <enter> to continue"));
  std::ifstream status_file("/proc/" + std::to_string(session->pid()) + "/status");
  std::string line;
  rlim_t held_kib = 0;
  while (std::getline(status_file, line)) {
    if (line.starts_with("VmSize:")) {
      held_kib = std::stoull(line.substr(7));
    }
  }
  ASSERT_GT(held_kib, 0U);
  const rlimit limit{(held_kib + 64) * 1024, RLIM_INFINITY};
  ASSERT_EQ(prlimit(session->pid(), RLIMIT_AS, &limit, nullptr), 0);
  // Taken before the pause is answered: after it the dialog may have switched
  // the terminal already.
  const struct termios before = session->terminal_settings();
  session->send_input("\n");
  if (p().keyed) {
    // The dialog may already fail; then the terminal is put back all the same.
    accept_null_key(*session);
  }
  const int status = session->wait_exit();
  EXPECT_TRUE(exited_with(status, 1)) << status << " " << session->transcript();
  if (p().keyed) {
    EXPECT_TRUE(same_terminal_settings(before, session->terminal_settings()));
  }
  EXPECT_TRUE(session->transcript().ends_with("Could not write output file f.quv"))
      << session->transcript();
  EXPECT_EQ(session->errors(), p().name + ": f.quv: Cannot allocate memory\n");
  EXPECT_EQ(read_file(dir.file("f.quv")), earlier);
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f", "f.quv"}));
}

INSTANTIATE_TEST_SUITE_P(programs, kept_output,
                         testing::Values(&digitweave_program(), &phicode_program(),
                                         &homosub_program()),
                         test_name_of_program());

// The keyed programs: the dialog's terminal and two runs with different keys.
class keyed_output : public kept_output {};

// Signals beyond the usual few put the terminal back before they end the run.
TEST_P(keyed_output, a_signal_in_the_key_dialog_restores_the_terminal) {
  write_file(dir.file("f"), random_bytes(100, 36));
  for (const int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU, SIGRTMIN + 3}) {
    const auto session = start();
    ASSERT_TRUE(session->wait_for("Press <enter> to continue"));
    const struct termios before = session->terminal_settings();
    session->send_input("\n");
    ASSERT_TRUE(session->wait_for("Please enter a key:\n"));
    session->type("a");
    ASSERT_TRUE(session->wait_for("a"));
    ASSERT_FALSE(same_terminal_settings(before, session->terminal_settings()));
    session->send_signal(sig);
    const int status = session->wait_exit();
    EXPECT_TRUE(killed_by(status, sig)) << sig << " " << status;
    EXPECT_TRUE(same_terminal_settings(before, session->terminal_settings())) << sig;
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"f"}) << sig;
  }
}

// Two runs on one name at once, started together: each writes its own
// file, and the name ends as one of them whole.
TEST_P(keyed_output, two_runs_at_once_leave_one_complete_output) {
  const bytes input = random_bytes(std::size_t{64} << 20, 37);
  write_file(dir.file("f"), input);
  const common::key_string first = make_key("ab");
  const common::key_string second = make_key("c");
  const auto one = start();
  const auto two = start();
  for (console_session* session : {one.get(), two.get()}) {
    ASSERT_TRUE(session->wait_for("Press <enter> to continue"));
    session->send_input("\n");
    ASSERT_TRUE(session->wait_for("Please enter a key:\n"));
  }
  one->type("ab\r");
  two->type("c\r");
  ASSERT_TRUE(one->wait_for("Correct? (Y/N) \n"));
  ASSERT_TRUE(two->wait_for("Correct? (Y/N) \n"));
  one->type("Y");
  two->type("Y");
  EXPECT_TRUE(exited_with(one->wait_exit(), 0)) << one->transcript();
  EXPECT_TRUE(exited_with(two->wait_exit(), 0)) << two->transcript();
  const bytes output = read_file(dir.file("f.quv"));
  EXPECT_TRUE(output == encode(p(), input, first) || output == encode(p(), input, second))
      << "a mix of two runs, " << output.size() << " bytes";
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f", "f.quv"}));
}

INSTANTIATE_TEST_SUITE_P(programs, keyed_output,
                         testing::Values(&phicode_program(), &homosub_program()),
                         test_name_of_program());

}  // namespace
}  // namespace quv_test
