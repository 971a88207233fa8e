/*
 * Runs a program in a child process behind a pseudo-terminal and lets a test type to it, read it
 * and signal it. The constructor sets up the terminal and pipes and forks; the child executes the
 * program directly or, under job control, through a parent that leads it as a foreground job.
 * read_more gathers terminal output in transcript_ and piped errors in errors_, and the waits
 * search the transcript from consumed_, so a match is not found twice. wait_exit reaps the child
 * and keeps its status; the destructor kills a child that has not been reaped.
 */
#include "console_session.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quv_test {
namespace {

// Runs in the forked child and leaves by _exit, so that the test's exit handlers and buffered
// output do not run a second time. The codes tell the failures apart: 126 for the directory, 125
// for the change of user, 127 for the exec.
[[noreturn]] void exec_program(const std::string& program, const std::string& directory,
                               const std::vector<std::string>& arguments, console_session::user who,
                               const session_wiring& wired) {
  if (chdir(directory.c_str()) != 0) {
    _exit(126);
  }
  if (wired.term != nullptr) {
    setenv("TERM", wired.term, 1);
  }
  // As a shell starts a job in the foreground, whatever the tests inherited
  // (a background run ignores Ctrl-C and Ctrl-\).
  signal(SIGINT, SIG_DFL);
  signal(SIGQUIT, SIG_DFL);
  if (wired.hangup_ignored) {
    // An ignored signal stays ignored across exec, so the program starts with this setting.
    signal(SIGHUP, SIG_IGN);
  }
  if (wired.lang != nullptr) {
    // LC_ALL and LC_CTYPE take precedence over LANG and would hide the value set here.
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    setenv("LANG", wired.lang, 1);
  }
  // Only root can change user; otherwise the program runs as whoever runs the tests.
  if (who != console_session::user::same && geteuid() == 0) {
    constexpr uid_t nobody = 65534;
    const gid_t groups[] = {console_session::supplementary_group};
    const bool in_group = who == console_session::user::unprivileged_in_supplementary_group;
    // Groups and group id change while the process is still root; setuid comes last because it
    // gives up the right to do either. A count of 0 drops all supplementary groups.
    if (setgroups(in_group ? 1 : 0, groups) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
      _exit(125);
    }
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// The job-control parent: puts the program in a process group of its own in
// the terminal's foreground, waits for it through any stops, and ends as the
// program ended, so that the test sees the program's own status.
[[noreturn]] void lead_job(int pid_report_fd, const std::string& program,
                           const std::string& directory, const std::vector<std::string>& arguments,
                           console_session::user who, const session_wiring& wired) {
  // Holds the job back until it is in the foreground and its pid has been reported.
  int go[2];
  if (pipe(go) != 0) {
    _exit(124);
  }
  const pid_t job = fork();
  if (job == 0) {
    // With its own copy of the write end open, the job would wait forever if the parent died,
    // instead of reading end of file.
    close(go[1]);
    setpgid(0, 0);
    char ready = 0;
    if (read(go[0], &ready, 1) != 1) {
      _exit(124);
    }
    close(go[0]);
    exec_program(program, directory, arguments, who, wired);
  }
  close(go[0]);
  // Set on both sides of the fork, so the group exists whichever process runs first.
  setpgid(job, job);
  // Lets this process go on using the terminal once the job has the foreground. Set after the
  // fork, so that the program does not inherit it.
  signal(SIGTTOU, SIG_IGN);
  tcsetpgrp(STDOUT_FILENO, job);
  if (write(pid_report_fd, &job, sizeof job) != static_cast<ssize_t>(sizeof job) ||
      write(go[1], "", 1) != 1) {
    _exit(124);
  }
  close(go[1]);
  int status = 0;
  while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    // The signal may be ignored or blocked here, so both are undone before this process ends
    // itself by it. A program killed by SIGINT thus shows the test a death by SIGINT, not an exit
    // code.
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    kill(getpid(), sig);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 123);
}

}  // namespace

console_session::console_session(const std::string& program, const std::string& directory,
                                 const std::vector<std::string>& arguments, terminal mode, user who,
                                 const wiring& wired) {
  // A program that has ended shows as a failed write to it, not as a
  // SIGPIPE that ends the test.
  signal(SIGPIPE, SIG_IGN);
  // Close-on-exec keeps these ends out of the program, which gets only the copies made by dup2. If
  // it held the write end of its own input, it would never see end of file.
  int input_pipe[2];
  int error_pipe[2];
  int pid_report[2];
  if (pipe2(pid_report, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  if (pipe2(input_pipe, O_CLOEXEC) != 0 || pipe2(error_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  int slave_fd = -1;
  if (openpty(&master_fd_, &slave_fd, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty");
  }
  struct termios settings {};
  tcgetattr(slave_fd, &settings);
  // Without output processing a "\n" is not turned into "\r\n", so the transcript holds the bytes
  // as the program wrote them.
  settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
  tcsetattr(slave_fd, TCSANOW, &settings);
  if (wired.columns > 0) {
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = wired.columns;
    ioctl(slave_fd, TIOCSWINSZ, &size);
  }
  fcntl(master_fd_, F_SETFD, FD_CLOEXEC);
  // Typed before the fork, so the keys are already waiting when the program starts.
  type(wired.typed_ahead);

  pid_ = fork();
  if (pid_ < 0) {
    throw std::runtime_error("fork");
  }
  if (pid_ == 0) {
    // Only the leader of a session without a terminal can take one as its controlling terminal;
    // with terminal::none the session stays without.
    setsid();
    if (mode != terminal::none) {
      ioctl(slave_fd, TIOCSCTTY, 0);
    }
    dup2(wired.input_at_terminal ? slave_fd : input_pipe[0], STDIN_FILENO);
    dup2(slave_fd, STDOUT_FILENO);
    dup2(wired.error_at_terminal ? slave_fd : error_pipe[1], STDERR_FILENO);
    if (slave_fd > STDERR_FILENO) {
      close(slave_fd);
    }
    // The ignored SIGPIPE set for the test would otherwise survive the exec.
    signal(SIGPIPE, SIG_DFL);
    if (mode == terminal::job_control) {
      lead_job(pid_report[1], program, directory, arguments, who, wired);
    }
    exec_program(program, directory, arguments, who, wired);
  }
  // The parent gives up the program's ends, so that end of output, end of errors and a job parent
  // that died before reporting can be noticed.
  close(slave_fd);
  close(input_pipe[0]);
  close(error_pipe[1]);
  close(pid_report[1]);
  input_fd_ = input_pipe[1];
  if (wired.input_at_terminal) {
    close_input();  // what is sent goes to the terminal instead
  }
  errors_fd_ = error_pipe[0];
  fcntl(errors_fd_, F_SETFL, O_NONBLOCK);
  program_pid_ = pid_;
  // Under job control pid_ is the parent that is waited for and program_pid_ the program that gets
  // the signals; otherwise they are the same.
  if (mode == terminal::job_control && read(pid_report[0], &program_pid_, sizeof program_pid_) !=
                                           static_cast<ssize_t>(sizeof program_pid_)) {
    throw std::runtime_error("job did not start");
  }
  close(pid_report[0]);
}

console_session::~console_session() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close_input();
  if (master_fd_ >= 0) {
    close(master_fd_);
  }
  close(errors_fd_);
}

void console_session::send_input(std::string_view text) {
  // Without an input pipe, because standard input is the terminal or the pipe was closed, the text
  // is typed instead.
  if (input_fd_ < 0) {
    type(text);
    return;
  }
  while (!text.empty()) {
    const ssize_t put = write(input_fd_, text.data(), text.size());
    if (put <= 0) {
      return;  // the program has gone; what it printed tells the test why
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

void console_session::close_input() {
  if (input_fd_ >= 0) {
    close(input_fd_);
    input_fd_ = -1;
  }
}

void console_session::type(std::string_view keys) {
  while (!keys.empty()) {
    const ssize_t put = write(master_fd_, keys.data(), keys.size());
    if (put <= 0) {
      return;
    }
    keys.remove_prefix(static_cast<std::size_t>(put));
  }
}

void console_session::send_signal(int sig) {
  kill(program_pid_, sig);
}

void console_session::hang_up() {
  // Closing the master side hangs up the terminal. output_ended_ keeps later reads away from the
  // closed descriptor.
  close(master_fd_);
  master_fd_ = -1;
  output_ended_ = true;
}

bool console_session::stopped() const {
  std::ifstream stat("/proc/" + std::to_string(program_pid_) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto end_of_name = line.rfind(')');
  // The state letter follows the last ')' and a space: "12 (a b) T" gives 'T'. A program that is
  // gone leaves the line empty and counts as not stopped.
  return end_of_name != std::string::npos && end_of_name + 2 < line.size() &&
         line[end_of_name + 2] == 'T';
}

// Never blocks: the pipe holds far more than the programs tell, so it is
// emptied whenever the terminal is read.
void console_session::read_errors() {
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(errors_fd_, buffer, sizeof buffer)) > 0) {
    errors_.append(buffer, static_cast<std::size_t>(got));
  }
}

const std::string& console_session::errors() {
  read_errors();
  return errors_;
}

// True means it is worth calling again, because text came or a signal interrupted the wait. False
// means that the time is up or the output has ended.
bool console_session::read_more(std::chrono::steady_clock::time_point deadline) {
  read_errors();
  if (output_ended_) {
    return false;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    return false;
  }
  struct pollfd ready {
    master_fd_, POLLIN, 0
  };
  const int polled = poll(&ready, 1, static_cast<int>(left.count()));
  if (polled <= 0) {
    return polled < 0 && errno == EINTR;
  }
  char buffer[4096];
  const ssize_t got = read(master_fd_, buffer, sizeof buffer);
  if (got <= 0) {
    // EIO once every holder of the terminal's other side has closed it.
    output_ended_ = !(got < 0 && errno == EINTR);
    return !output_ended_;
  }
  transcript_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

bool console_session::wait_for(std::string_view text, std::chrono::seconds limit) {
  return wait_for_any({text}, limit) == 0;
}

int console_session::wait_for_any(std::initializer_list<std::string_view> texts,
                                  std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int index = 0;
    for (const auto text : texts) {
      // The search comes before the reading, so text already received is found even after the
      // output has ended, and text split over two reads is found once whole. If several texts are
      // present, the first in the list wins, not the earliest in the transcript.
      const auto at = transcript_.find(text, consumed_);
      if (at != std::string::npos) {
        consumed_ = at + text.size();
        return index;
      }
      ++index;
    }
    if (!read_more(deadline)) {
      return -1;
    }
  }
}

int console_session::wait_exit(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!exited_) {
    const pid_t done = waitpid(pid_, &status_, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // Killed and reaped before the throw, so the destructor does not signal a pid that is no
      // longer this child's.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      exited_ = true;
      throw std::runtime_error("program did not end in time");
    }
    // Output is read while waiting, or a program that fills the terminal's buffer would block and
    // never end. Slices of 20 ms keep the check for its end frequent.
    if (!read_more(
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)))) {
      // Once the output has ended, read_more returns at once; the sleep keeps the loop from
      // spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Collects what was still in the terminal at the end, until it closes or stays quiet for 200 ms.
  while (read_more(std::chrono::steady_clock::now() + std::chrono::milliseconds(200))) {
  }
  read_errors();
  return status_;
}

struct termios console_session::terminal_settings() const {
  struct termios settings {};
  tcgetattr(master_fd_, &settings);
  return settings;
}

bool can_run_unprivileged(const std::string& program, const std::string& directory) {
  if (geteuid() != 0) {
    return true;  // the program runs as the user who runs the tests
  }
  // Tried in a child, because a process that has become nobody cannot turn back into root.
  const pid_t pid = fork();
  if (pid == 0) {
    constexpr uid_t nobody = 65534;
    const bool dropped = setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
    _exit(dropped && access(program.c_str(), X_OK) == 0 &&
                  access(directory.c_str(), R_OK | W_OK | X_OK) == 0
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool same_terminal_settings(const struct termios& a, const struct termios& b) {
  // Compared field by field; line speeds are left out.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Replays the text as a terminal without line wrapping would: "50%\r   \rDone" overwrites the
// percentage with spaces and leaves "Done". There is always at least one line, empty for an empty
// transcript.
std::vector<std::string> screen_lines(std::string_view transcript) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (const char c : transcript) {
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\b') {
      column -= column > 0 ? 1 : 0;
    } else {
      std::string& line = lines.back();
      if (line.size() <= column) {
        line.resize(column + 1, ' ');
      }
      line[column++] = c;
    }
  }
  for (std::string& line : lines) {
    // Blanks at the end cannot be seen on a screen. For a line of blanks alone the search gives
    // npos, and npos + 1 is 0, so the whole line is emptied.
    line.erase(line.find_last_not_of(' ') + 1);
  }
  return lines;
}

}  // namespace quv_test
