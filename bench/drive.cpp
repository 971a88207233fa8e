// Runs one program, or one peer command, on one input and reports how long
// the process took and its own peak resident set:
//
//   quv_drive [--timeout S] [--random-layout] program [--arg A]... PROGRAM DIR NAME [KEY]
//     runs PROGRAM (with the arguments A, for the floor program) in DIR with
//     standard input a pipe and a pseudo-terminal
//     as its console: types NAME and Enter, Enter after the banner, and,
//     when KEY is given, KEY at the terminal and Y to confirm it. Succeeds
//     on exit status 0 after "Process Complete".
//   quv_drive [--timeout S] [--random-layout] command [--stdin FILE] [--stdout FILE] -- ARGV...
//     runs ARGV with the given redirections; succeeds on exit status 0.
//
// On success it prints "wall_s=<s> user_s=<s> system_s=<s> maxrss_kib=<KiB>"
// (the process's wall, user and system time and peak) and exits 0. A
// program's wall time leaves out its key dialog, from the banner's prompt
// to the last keystroke typed: that is the typist's time, not the program's.
//
// The driver stays small before it forks: Linux counts the forked child's
// resident set before exec in the child's peak, so a large driver would
// inflate every measurement.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

volatile sig_atomic_t child_pid = 0;
volatile sig_atomic_t timed_out = 0;
bool random_layout = false;

extern "C" void on_alarm(int) {
  timed_out = 1;
  if (child_pid > 0) {
    kill(child_pid, SIGKILL);
  }
}

// A benchmark that is stopped stops its run too: the child gets SIGTERM, so
// that a program removes its incomplete output, and the driver ends by the
// same signal.
extern "C" void on_stop(int signal_number) {
  if (child_pid > 0) {
    kill(child_pid, SIGTERM);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

double now_seconds() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "quv_drive: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return;  // the program has gone; its status tells why
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

// What the program printed on its console, read as it comes.
class console_reader {
 public:
  explicit console_reader(int fd) : fd_(fd) {}

  // Reads until `text` has come after what earlier waits passed over; false
  // when the console ends first or the program reports a failure, which then
  // waits for a key that will not come.
  bool wait_for(std::string_view text) {
    for (;;) {
      const auto at = transcript_.find(text, consumed_);
      if (at != std::string::npos) {
        consumed_ = at + text.size();
        return true;
      }
      if (transcript_.find("Could not", consumed_) != std::string::npos || !read_more(-1)) {
        return false;
      }
    }
  }

  // Whatever is left once the program has ended.
  void drain() {
    while (read_more(200)) {
    }
  }

  const std::string& transcript() const { return transcript_; }

 private:
  bool read_more(int timeout_ms) {
    if (ended_) {
      return false;
    }
    struct pollfd ready {
      fd_, POLLIN, 0
    };
    const int polled = poll(&ready, 1, timeout_ms);
    if (polled < 0) {
      return errno == EINTR && timed_out == 0;
    }
    if (polled == 0) {
      return false;
    }
    char buffer[1024];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got <= 0) {
      // EIO once the program's side of the terminal is closed.
      ended_ = !(got < 0 && errno == EINTR && timed_out == 0);
      return !ended_;
    }
    transcript_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int fd_;
  bool ended_ = false;
  std::string transcript_;
  std::size_t consumed_ = 0;
};

struct outcome {
  int status = 0;
  double wall_s = 0;
  long maxrss_kib = 0;
  double user_s = 0;
  double system_s = 0;
};

double seconds_of(const struct timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

outcome wait_child(pid_t pid, double started, double typing = 0) {
  outcome result;
  struct rusage usage {};
  while (wait4(pid, &result.status, 0, &usage) < 0) {
    if (errno != EINTR) {
      die("wait4");
    }
  }
  result.wall_s = now_seconds() - started - typing;
  child_pid = 0;
  alarm(0);
  result.maxrss_kib = usage.ru_maxrss;
  result.user_s = seconds_of(usage.ru_utime);
  result.system_s = seconds_of(usage.ru_stime);
  return result;
}

// A program must also have printed "Process Complete"; a peer has no console.
bool report(const outcome& result, const std::string& what, const std::string* transcript) {
  if (timed_out != 0) {
    std::fprintf(stderr, "quv_drive: %s did not end in time\n", what.c_str());
  } else if (!WIFEXITED(result.status) || WEXITSTATUS(result.status) != 0) {
    if (WIFSIGNALED(result.status)) {
      std::fprintf(stderr, "quv_drive: %s ended by signal %d\n", what.c_str(),
                   WTERMSIG(result.status));
    } else {
      std::fprintf(stderr, "quv_drive: %s exited with status %d\n", what.c_str(),
                   WEXITSTATUS(result.status));
    }
  } else if (transcript == nullptr || transcript->find("Process Complete") != std::string::npos) {
    std::printf("wall_s=%.6f user_s=%.6f system_s=%.6f maxrss_kib=%ld\n", result.wall_s,
                result.user_s, result.system_s, result.maxrss_kib);
    return true;
  } else {
    std::fprintf(stderr, "quv_drive: %s did not print \"Process Complete\"\n", what.c_str());
  }
  if (transcript != nullptr) {
    std::fprintf(stderr, "--- console ---\n%s\n---\n", transcript->c_str());
  }
  return false;
}

// Forks; the child, 0 returned, has SIGPIPE back at its default, as a
// shell would start it, and the address-space layout fixed unless
// --random-layout is given: with it randomised, one program's peak resident
// set varies by some 180 KiB from run to run, more than the differences the
// benchmark is to see.
pid_t fork_child() {
  const pid_t pid = fork();
  if (pid < 0) {
    die("fork");
  }
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    const int now = random_layout ? -1 : personality(0xffffffff);
    if (now != -1) {
      personality(static_cast<unsigned long>(now) | ADDR_NO_RANDOMIZE);
    }
  }
  return pid;
}

int run_program(std::vector<char*> argv, const std::string& directory, const std::string& name,
                const char* key) {
  const std::string program = argv.front();
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    die("openpty");
  }
  // No output processing: the transcript holds the program's bytes as written.
  struct termios settings {};
  tcgetattr(slave, &settings);
  settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
  tcsetattr(slave, TCSANOW, &settings);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0) {
    die("pipe");
  }

  const double started = now_seconds();
  const pid_t pid = fork_child();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(input[0], STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    if (slave > STDERR_FILENO) {
      close(slave);
    }
    if (chdir(directory.c_str()) != 0) {
      _exit(126);
    }
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  child_pid = pid;
  close(slave);
  close(input[0]);

  console_reader console(master);
  write_all(input[1], name + "\n");
  double typing = 0;
  if (console.wait_for("Press <enter> to continue")) {
    const double prompted = now_seconds();
    write_all(input[1], "\n");
    if (key != nullptr && console.wait_for("Please enter a key:\n")) {
      // Seven keystrokes end the entry without Enter; a shorter key needs one.
      const std::string typed = std::strlen(key) < 7 ? std::string(key) + "\r" : std::string(key);
      write_all(master, typed);
      if (console.wait_for("Correct? (Y/N) \n")) {
        write_all(master, "Y");
        typing = now_seconds() - prompted;
      }
    }
  }
  close(input[1]);  // a program that still waits for a line or a key gets the end
  const outcome result = wait_child(pid, started, typing);
  console.drain();
  close(master);
  return report(result, program, &console.transcript()) ? 0 : 1;
}

int run_command(const char* stdin_path, const char* stdout_path, char** argv) {
  const double started = now_seconds();
  const pid_t pid = fork_child();
  if (pid == 0) {
    if (stdin_path != nullptr) {
      const int fd = open(stdin_path, O_RDONLY);
      if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) {
        _exit(126);
      }
      close(fd);
    }
    if (stdout_path != nullptr) {
      const int fd = open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
        _exit(126);
      }
      close(fd);
    }
    execvp(argv[0], argv);
    _exit(127);
  }
  child_pid = pid;
  const outcome result = wait_child(pid, started);
  return report(result, argv[0], nullptr) ? 0 : 1;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: quv_drive [--timeout S] [--random-layout] program [--arg A]... PROGRAM DIR "
               "NAME [KEY]\n"
               "       quv_drive [--timeout S] [--random-layout] command [--stdin F] [--stdout F] "
               "-- ARGV...\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  unsigned timeout = 600;
  if (at + 1 < argc && std::strcmp(argv[at], "--timeout") == 0) {
    timeout = static_cast<unsigned>(std::strtoul(argv[at + 1], nullptr, 10));
    at += 2;
  }
  if (at < argc && std::strcmp(argv[at], "--random-layout") == 0) {
    random_layout = true;
    ++at;
  }
  if (at >= argc) {
    usage();
  }
  struct sigaction action {};
  action.sa_handler = on_alarm;
  sigaction(SIGALRM, &action, nullptr);
  // A signal ignored on entry stays ignored, as a shell's background job
  // leaves SIGINT to its parent.
  for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction was {};
    sigaction(stop, nullptr, &was);
    if (was.sa_handler != SIG_IGN) {
      struct sigaction catching {};
      catching.sa_handler = on_stop;
      sigaction(stop, &catching, nullptr);
    }
  }
  signal(SIGPIPE, SIG_IGN);
  alarm(timeout);

  const std::string_view mode = argv[at++];
  if (mode == "program") {
    std::vector<char*> program_argv(1);
    for (; at + 1 < argc && std::strcmp(argv[at], "--arg") == 0; at += 2) {
      program_argv.push_back(argv[at + 1]);
    }
    if (argc - at != 3 && argc - at != 4) {
      usage();
    }
    program_argv.front() = argv[at];
    return run_program(program_argv, argv[at + 1], argv[at + 2],
                       argc - at == 4 ? argv[at + 3] : nullptr);
  }
  if (mode == "command") {
    const char* stdin_path = nullptr;
    const char* stdout_path = nullptr;
    while (at + 1 < argc && std::strcmp(argv[at], "--") != 0) {
      if (std::strcmp(argv[at], "--stdin") == 0) {
        stdin_path = argv[at + 1];
      } else if (std::strcmp(argv[at], "--stdout") == 0) {
        stdout_path = argv[at + 1];
      } else {
        usage();
      }
      at += 2;
    }
    if (at >= argc || std::strcmp(argv[at], "--") != 0 || at + 1 >= argc) {
      usage();
    }
    return run_command(stdin_path, stdout_path, argv + at + 1);
  }
  usage();
}
