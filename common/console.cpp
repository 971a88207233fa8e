#include "common/console.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/line_editor.hpp"
#include "common/progress.hpp"
#include "common/run_signals.hpp"
#include "common/terminal.hpp"

namespace common {

void a_name_format_holds_one_percent_s_and_no_other_percent() {}

namespace {
std::string_view own_name = "quv";
// The errno of the last read of standard input that failed; 0 where it ended.
int input_failure = 0;
// The bytes that standard output's texts left on a line that nothing has
// ended since (the echo of an Enter ends it); 0 at a line's start.
std::size_t output_column = 0;

bool same_file(int a, int b) {
  struct stat first {};
  struct stat second {};
  if (fstat(a, &first) != 0 || fstat(b, &second) != 0) {
    return false;
  }
  if (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode)) {
    return first.st_rdev == second.st_rdev;
  }
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void note_output(std::string_view part) {
  if (part.empty()) {
    return;
  }
  const std::size_t line_end = part.rfind('\n');
  output_column =
      line_end == std::string_view::npos ? output_column + part.size() : part.size() - line_end - 1;
}

void end_output_line() {
  output_column = 0;
}

// A line typed at a terminal that echoes ends the line it was typed on.
void note_typed_line() {
  struct termios settings {};
  if (tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & ICANON) != 0 &&
      (settings.c_lflag & (ECHO | ECHONL)) != 0) {
    end_output_line();
  }
}

}  // namespace

bool standard_error_at_line_start() {
  return output_column == 0 || !same_file(STDOUT_FILENO, STDERR_FILENO);
}

bool write_fully(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) {
      continue;
    }
    // Zero counts as failure too, since retrying it could loop forever.
    if (put <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

void set_program_name(std::string_view name) {
  // Keeps a view, not a copy, so the characters must outlive later calls to tell() and
  // program_name().
  own_name = name;
}

std::string_view program_name() {
  return own_name;
}

void tell(std::string_view what, std::string_view why) {
  erase_progress();
  // Where standard output left the shared line open ("Press <enter> to
  // continue"), the reason starts a line of its own.
  const bool at_line_start = standard_error_at_line_start();
  std::string line(at_line_start ? "" : "\n");
  if (!at_line_start) {
    end_output_line();
  }
  line += own_name;
  line += ": ";
  if (!what.empty()) {
    line.append(what).append(": ");
  }
  line.append(why).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void say(std::string_view text) {
  erase_progress();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  note_output(text);
}

void say(name_format format, std::string_view name) {
  erase_progress();
  for (const std::string_view part : {format.before(), name, format.after()}) {
    std::fwrite(part.data(), 1, part.size(), stdout);
    note_output(part);
  }
  std::fflush(stdout);
}

namespace {

std::optional<std::string> read_plain_line() {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  const ssize_t got = getline(&buffer, &capacity, stdin);
  std::optional<std::string> line;
  if (got >= 0) {
    line.emplace(buffer, static_cast<std::size_t>(got));
    if (!line->empty() && line->back() == '\n') {
      line->pop_back();
      if (!line->empty() && line->back() == '\r') {
        line->pop_back();
      }
    }
  }
  std::free(buffer);
  if (!line) {
    input_failure = std::ferror(stdin) != 0 ? errno : 0;
  }
  return line;
}

}  // namespace

std::optional<std::string> read_line() {
  if (isatty(STDIN_FILENO)) {
    line_editor editor;
    if (editor.ready()) {
      std::optional<std::string> line = editor.read_line();
      if (!line) {
        input_failure = editor.failure();
      }
      return line;
    }
  }
  return read_plain_line();
}

bool read_char() {
  if (std::getchar() != EOF) {
    note_typed_line();
    return true;
  }
  input_failure = std::ferror(stdin) != 0 ? errno : 0;
  return false;
}

namespace {

// Whether a person at the terminal of standard input and standard error
// must press Enter for the next read to return; `settings` the terminal's.
bool waits_at_the_terminal(struct termios& settings) {
  struct stat input {};
  struct stat error {};
  if (isatty(STDIN_FILENO) != 1 || isatty(STDERR_FILENO) != 1 || fstat(STDIN_FILENO, &input) != 0 ||
      fstat(STDERR_FILENO, &error) != 0 || input.st_rdev != error.st_rdev ||
      tcgetattr(STDIN_FILENO, &settings) != 0) {
    return false;
  }
  struct pollfd typed_ahead {
    STDIN_FILENO, POLLIN, 0
  };
  return (settings.c_lflag & ICANON) != 0 && (settings.c_lflag & ECHO) != 0 &&
         poll(&typed_ahead, 1, 0) == 0;
}

// Whether `hint` fits after what stands on the terminal's line: one that
// wrapped could not be taken off by moving back.
bool fits_on_the_line(std::string_view hint) {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    return true;
  }
  const std::size_t column = same_file(STDOUT_FILENO, STDERR_FILENO) ? output_column : 0;
  return column + hint.size() < size.ws_col;
}

}  // namespace

// The terminal echoes nothing while the hint shows: the Enter's echo would
// move the cursor off the hint's line before the hint could be taken off.
// The line end that echo gave is written once the hint has gone.
bool wait_for_enter() {
  constexpr std::string_view hint = " (press Enter)";
  struct termios settings {};
  if (!waits_at_the_terminal(settings) || !fits_on_the_line(hint)) {
    return read_char();
  }
  struct termios quiet = settings;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
  guard_terminal(STDIN_FILENO, settings);
  if (set_attributes(STDIN_FILENO, quiet) != 0) {
    release_terminal();
    return read_char();
  }
  show_hint(hint);
  const bool got = read_char();
  set_attributes(STDIN_FILENO, settings);
  release_terminal();
  erase_progress();
  if (got) {
    write_fully(STDERR_FILENO, "\n");
    end_output_line();
  }
  return got;
}

void tell_input_end(std::string_view where) {
  if (input_failure != 0) {
    tell("standard input", std::string(std::strerror(input_failure)) + " at " + std::string(where));
  } else {
    tell({}, "standard input ended at " + std::string(where));
  }
}

}  // namespace common
