#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quv_test {

// What differs from a console_session's usual wiring.
struct session_wiring {
  // Standard input the terminal too: the name is typed there, by type() or
  // send_input(), and the program may edit it.
  bool input_at_terminal = false;
  // Standard error the terminal too, as at a shell (where a progress line
  // shows), instead of a pipe of its own: the transcript then holds both.
  bool error_at_terminal = false;
  // The program's TERM; nullptr keeps the test's own.
  const char* term = nullptr;
  // The program's LANG, with LC_ALL and LC_CTYPE unset; nullptr keeps the
  // test's own.
  const char* lang = nullptr;
  // Typed at the terminal before the program starts, while the terminal is
  // in its line mode: keys typed ahead of every prompt.
  std::string typed_ahead;
  // SIGHUP ignored, as under nohup: a hang-up ends the terminal's input
  // instead of the program.
  bool hangup_ignored = false;
  // The terminal's width in columns; 0 leaves it unknown, as a fresh
  // pseudo-terminal has it.
  unsigned short columns = 0;
};

// A program run as a user meets it: standard input a pipe for the typed
// lines, standard output a pseudo-terminal that is also its controlling
// terminal, where keystrokes are typed, and standard error a pipe of its own,
// so that the transcript holds exactly what the dialogue printed. The
// terminal does no output processing, so the transcript holds the program's
// bytes as written.
class console_session {
 public:
  enum class terminal {
    controlling,  // the program leads its own session on the terminal
    none,         // no controlling terminal at all
    // The program in a foreground job of a session that a small shell-like
    // parent leads, so that job control (Ctrl-Z, SIGCONT) works as at a shell.
    job_control,
  };
  // unprivileged: "nobody", in no group but its own; in_supplementary_group:
  // "nobody", in supplementary_group too.
  enum class user { same, unprivileged, unprivileged_in_supplementary_group };
  static constexpr gid_t supplementary_group = 100;  // "users" on Debian
  using wiring = session_wiring;

  console_session(const std::string& program, const std::string& directory,
                  const std::vector<std::string>& arguments = {},
                  terminal mode = terminal::controlling, user who = user::same,
                  const wiring& wired = {});
  ~console_session();
  console_session(const console_session&) = delete;
  console_session& operator=(const console_session&) = delete;

  void send_input(std::string_view text);  // to standard input
  void close_input();
  void type(std::string_view keys);  // at the terminal
  void send_signal(int sig);
  // Closes the terminal's other side, as when a terminal window is closed.
  void hang_up();

  // Waits until the console shows `text` after all that earlier waits passed
  // over; false if it does not come (the program ended or the time ran out).
  bool wait_for(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(30));
  // The same for the first of several texts to come; its index, or -1.
  int wait_for_any(std::initializer_list<std::string_view> texts,
                   std::chrono::seconds limit = std::chrono::seconds(30));
  // Waits for the end of the program and returns its wait status; the
  // transcript then holds everything it printed.
  int wait_exit(std::chrono::seconds limit = std::chrono::seconds(60));

  const std::string& transcript() const { return transcript_; }
  // What the program wrote to standard error so far (all of it once it has
  // ended).
  const std::string& errors();
  // The terminal's settings as they stand now.
  struct termios terminal_settings() const;
  pid_t pid() const { return program_pid_; }
  // Whether the program is stopped by job control now.
  bool stopped() const;

 private:
  bool read_more(std::chrono::steady_clock::time_point deadline);
  void read_errors();

  pid_t pid_ = -1;  // the child this object waits for
  pid_t program_pid_ = -1;
  int master_fd_ = -1;
  int input_fd_ = -1;
  int errors_fd_ = -1;
  bool output_ended_ = false;
  bool exited_ = false;
  int status_ = 0;
  std::string transcript_;
  std::string errors_;
  std::size_t consumed_ = 0;
};

// Whether `program` can be run as the unprivileged user on files in
// `directory`: the folders above them may be closed to other users.
bool can_run_unprivileged(const std::string& program, const std::string& directory);

// The settings that matter to a user: modes and control characters.
bool same_terminal_settings(const struct termios& a, const struct termios& b);

// The screen a terminal shows for `transcript`, line by line, as a user's
// terminal shows it (a line feed also returns the carriage, a backspace moves
// back a column); blanks at the end of a line are no text.
std::vector<std::string> screen_lines(std::string_view transcript);

}  // namespace quv_test
