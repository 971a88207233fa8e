/*
 * Starts the programs under test, works out what they should write and report, and steps into a
 * run at chosen points. Each program is a static record whose make_coder builds a coder, and
 * encode and end_note run that coder inside the test process to get the expected bytes and
 * messages. launch turns its options into a command line for a console_session. The other helpers
 * watch or steer the running child from outside, through /proc, its output folder, its terminal or
 * ptrace. act_at_syscall has to come before other waits on a traced session, because it consumes
 * the stop at exec.
 */
#include "programs.hpp"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "code_in_pieces.hpp"
#include "digitweave/encoder.hpp"
#include "homosub/checked_coder.hpp"
#include "phicode/encoder.hpp"
#include "phicode/padding.hpp"

namespace quv_test {
namespace {

// phicode's coder as the program runs it: under the check whose note warns
// where unphicode will not give the file back.
class checked_phicode final : public common::stream_coder {
 public:
  explicit checked_phicode(const common::key_string& key) : coder_(key) {}

  std::size_t code_bound(std::size_t n) const override { return check_.code_bound(n); }
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override {
    return check_.code(in, out);
  }
  std::size_t close_bound() const override { return check_.close_bound(); }
  std::size_t close(std::uint8_t* out) override { return check_.close(out); }
  std::string end_note() const override { return check_.end_note(); }

 private:
  // Members are initialised in the order they are declared, so coder_ must stay above check_,
  // which is built from it.
  phicode::block_coder coder_;
  phicode::round_trip_check check_{coder_};
};

}  // namespace

const program& digitweave_program() {
  // Built on the first call and kept until the process ends, so a test may hold its address, and
  // test suites set up before main can already ask for it.
  static const program p{"digitweave", DIGITWEAVE_PROGRAM, "Orvane Version 1.0\n", false,
                         [](const common::key_string&) -> std::unique_ptr<common::stream_coder> {
                           return std::make_unique<digitweave::encoder>();
                         }};
  return p;
}

const program& phicode_program() {
  static const program p{
      "phicode", PHICODE_PROGRAM, "Phicode Version 1.0\n", true,
      [](const common::key_string& key) -> std::unique_ptr<common::stream_coder> {
        return std::make_unique<checked_phicode>(key);
      }};
  return p;
}

const program& homosub_program() {
  static const program p{
      "homosub", HOMOSUB_PROGRAM, "Homosub Version 1.0\n", true,
      [](const common::key_string& key) -> std::unique_ptr<common::stream_coder> {
        return std::make_unique<homosub::checked_coder>(key);
      }};
  return p;
}

bytes encode(const program& p, const bytes& input, const common::key_string& key) {
  const auto coder = p.make_coder(key);
  // With no span size given, the whole input goes through one code() call followed by close(); an
  // empty input gets close() alone.
  return code_in_pieces(*coder, input).bytes;
}

std::string end_note(const program& p, const bytes& input, const std::string& output_name,
                     const common::key_string& key) {
  const auto coder = p.make_coder(key);
  // The bytes are thrown away, but the run is needed: the note is about this input, so it is asked
  // for only after the coder has been closed.
  code_in_pieces(*coder, input);
  const std::string note = coder->end_note();
  std::string told;
  for (std::size_t at = 0; at < note.size();) {
    // Each piece keeps its newline and the next starts right after it. For "a\nb\n" the newline is
    // at 1, so the piece is 2 characters long and the next starts at 2. The step forward relies on
    // each line of the note ending in a newline.
    const std::size_t end = note.find('\n', at);
    told += p.name + ": " + output_name + ": " + note.substr(at, end + 1 - at);
    at = end + 1;
  }
  return told;
}

std::string banner(const program& p) {
  return p.banner_line1 + "Usage: pgmname input-file-name\n" +
         "The output file has the same name as the input file with a \"QUV\" extension.\n" +
         "Press <enter> to continue";
}

std::string key_instructions() {
  return "Enter a key.  Minimum 1 Character.  Maximum 7 Characters\n"
         "All characters that can be typed at a keyboard are valid.\n"
         "Some systems may require a Caps Lock to enter small letters (miniscule).\n"
         "Null keys are permitted.\n"
         "Using a null key will not provide \"uncrackable\" encryption.\n"
         "Please enter a key:\n";
}

std::string key_review(std::string_view echo, bool null_key) {
  // The null key sentence takes the place of the newline after the echo. An echo of "\r" with
  // null_key set gives "Your Key is: \rYour key is a null key.\n", then the question.
  return "\nYour Key is: " + std::string(echo) + (null_key ? "Your key is a null key.\n" : "\n") +
         "Correct? (Y/N) \n";
}

std::string null_key_warning() {
  return "Your key is a null key.\n"
         "A null key is permitted.  However, a null key gives less security.\n"
         "Using a null key will not provide \"uncrackable\" encryption.\n"
         "Re-enter a key? (Y/N)\n";
}

std::unique_ptr<console_session> launch(const program& p, const std::string& directory,
                                        const launch_options& options) {
  return launch(p.path, directory, options);
}

std::unique_ptr<console_session> launch(const std::string& path, const std::string& directory,
                                        const launch_options& options) {
  std::vector<std::string> arguments;
  if (options.named_output) {
    arguments.emplace_back("--no-unnamed-files");
  }
  if (options.plain_renames) {
    arguments.emplace_back("--no-noreplace");
  }
  if (options.traced) {
    arguments.emplace_back("--traced");
  }
  if (arguments.empty()) {
    // With nothing to refuse or trace, the program is started directly, without the helper in
    // between.
    return std::make_unique<console_session>(path, directory, arguments, options.mode, options.who);
  }
  // The helper is what the session starts, so the program's own path becomes its last argument,
  // after the switches.
  arguments.push_back(path);
  return std::make_unique<console_session>(EXEC_WITH_PROGRAM, directory, arguments, options.mode,
                                           options.who);
}

bool unnamed_files_work(const std::string& folder) {
  // O_TMPFILE takes the folder itself as the path. The file never gets a name, so closing it
  // leaves nothing to remove. An open that fails for whatever reason counts as no.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  ::close(fd);
  return true;
}

std::vector<std::string> temp_outputs(const std::string& folder, const std::string& output_name) {
  std::vector<std::string> found;
  for (const auto& name : folder_names(folder)) {
    // The dots on both sides matter: for "big.quv" a name such as ".big.quv.x1" matches, while the
    // finished "big.quv" does not.
    if (name.starts_with("." + output_name + ".")) {
      found.push_back(name);
    }
  }
  return found;
}

std::vector<std::string> temp_outputs(const scratch_dir& dir, const std::string& output_name) {
  return temp_outputs(dir.path(), output_name);
}

namespace {

// Whether the program has a file open for writing only that holds bytes:
// its output, with a name or without.
bool writes_a_file(const std::string& proc, std::error_code& error) {
  // If the folder cannot be read, error is set and the loop has no entries, so the caller can tell
  // "not allowed to look" from "no output yet".
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
    std::ifstream fdinfo(proc + "/fdinfo/" + entry.path().filename().string());
    std::string line;
    unsigned flags = 0;
    while (std::getline(fdinfo, line)) {
      if (line.starts_with("flags:")) {
        // The kernel prints the flags in octal: "flags:\t0100001" is read in base 8, and its
        // access mode bits are 1, O_WRONLY.
        flags = static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
      }
    }
    struct stat info {};
    // stat follows the /proc link to the open file itself, so a file without a name is found too.
    // Pipes and terminals, such as standard error, are ruled out by S_ISREG.
    if ((flags & O_ACCMODE) == O_WRONLY && ::stat(entry.path().c_str(), &info) == 0 &&
        S_ISREG(info.st_mode) && info.st_size > 0) {
      return true;
    }
  }
  return false;
}

// The CPU time the program has used, in clock ticks (user and system).
long cpu_ticks(const std::string& proc) {
  std::ifstream stat_file(proc + "/stat");
  std::string line;
  std::getline(stat_file, line);
  // The program's name stands in parentheses and may itself hold spaces or parentheses, so
  // counting starts after the last ')'. Skipping ") " makes the state, field 3, the first one
  // read.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  // Fields 14 and 15 are the user and system time; the ones before are read only to get past them.
  for (int k = 3; k <= 15 && fields >> field; ++k) {
    if (k >= 14) {
      ticks += std::stol(field);
    }
  }
  return ticks;
}

}  // namespace

// A program that may not be dumped (it turns that off) keeps its descriptors
// from other users' eyes; a test run by such a user then takes a quarter of
// a second of CPU time, far more than the dialogue costs, as the sign.
bool wait_for_coding(const console_session& session) {
  const std::string proc = "/proc/" + std::to_string(session.pid());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    if (writes_a_file(proc, error)) {
      return true;
    }
    // Used only where the descriptors could not be listed. At 100 ticks a second the threshold is
    // 25 ticks.
    if (error && cpu_ticks(proc) >= sysconf(_SC_CLK_TCK) / 4) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

namespace {

// The next stop of the traced program, consumed; false, with nothing
// consumed, once it has ended (its end is left to the session).
bool next_stop(pid_t pid, int& status) {
  siginfo_t info{};
  // WNOWAIT only looks: an ended program stays unreaped, so that wait_exit can still collect its
  // status.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOWAIT) != 0 ||
      info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    return false;
  }
  // The state was just seen, so this returns at once and takes the stop off the queue.
  return waitpid(pid, &status, 0) == pid && WIFSTOPPED(status);
}

bool is_moment(syscall_moment moment, const __ptrace_syscall_info& entry) {
  const auto nr = static_cast<long>(entry.entry.nr);
  switch (moment) {
    case syscall_moment::open_input: {
      const auto flags = static_cast<unsigned>(entry.entry.args[2]);
      // args[2] holds openat's flags. O_NONBLOCK sets the input apart from other read-only opens,
      // such as the loader's of shared libraries; O_PATH is excluded because its access mode also
      // reads as O_RDONLY.
      return nr == SYS_openat && (flags & O_ACCMODE) == O_RDONLY && (flags & O_NONBLOCK) != 0 &&
             (flags & O_PATH) == 0;
    }
    case syscall_moment::create: {
      const auto flags = static_cast<unsigned>(entry.entry.args[2]);
      // O_TMPFILE contains the O_DIRECTORY bit, which has to go, or the plain opening of a folder
      // would match as well.
      constexpr unsigned tmpfile_bit = O_TMPFILE & ~O_DIRECTORY;
      constexpr unsigned exclusive = O_CREAT | O_EXCL;
      return nr == SYS_openat && ((flags & tmpfile_bit) != 0 || (flags & exclusive) == exclusive);
    }
    case syscall_moment::link:
      return nr == SYS_linkat;
    case syscall_moment::rename:
      return nr == SYS_rename || nr == SYS_renameat || nr == SYS_renameat2;
  }
  return false;
}

}  // namespace

bool act_at_syscall(const console_session& session, syscall_moment moment,
                    const std::function<void()>& act) {
  const pid_t pid = session.pid();
  int status = 0;
  if (!next_stop(pid, status)) {  // the stop at exec
    return false;
  }
  // TRACESYSGOOD adds 0x80 to the signal of system call stops, which tells them from a real
  // SIGTRAP. EXITKILL ends the program if the test process dies, so none is left behind stopped.
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  __ptrace_syscall_info entry{};
  int pass_on = 0;
  for (;;) {
    // Runs to the next entry to or return from a system call, or to the next signal, handing over
    // the signal held back at the last stop.
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, pass_on) != 0 || !next_stop(pid, status)) {
      return false;
    }
    pass_on = 0;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass_on = WSTOPSIG(status);  // a signal on its way: delivered as it came
      continue;
    }
    __ptrace_syscall_info info{};
    ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      // The number and arguments are reported at entry and the result only at the return, so the
      // entry is kept until its return arrives.
      entry = info;
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && info.exit.is_error == 0 &&
               is_moment(moment, entry)) {
      // The call has taken effect, but the program has not yet run on from it. A signal sent here
      // waits until the detach lets the program go.
      act();
      ptrace(PTRACE_DETACH, pid, nullptr, 0);
      return true;
    }
  }
}

bool signal_at_syscall(const console_session& session, syscall_moment moment, int sig) {
  return act_at_syscall(session, moment, [&session, sig] { kill(session.pid(), sig); });
}

bool accept_null_key(console_session& session) {
  // Each answer waits for its question, and the answers go through type to the terminal, even
  // where standard input is a pipe. Nothing is awaited after the last one.
  if (!session.wait_for("Please enter a key:\n")) {
    return false;
  }
  session.type("\r");
  if (!session.wait_for("Correct? (Y/N) \n")) {
    return false;
  }
  session.type("Y");
  if (!session.wait_for("Re-enter a key? (Y/N)\n")) {
    return false;
  }
  session.type("N");
  return true;
}

bool exited_with(int status, int code) {
  // The exit code means something only after a normal exit, so a program ended by a signal matches
  // no code.
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}
bool killed_by(int status, int sig) {
  return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

}  // namespace quv_test
