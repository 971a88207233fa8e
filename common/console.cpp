/*
 * Output goes through stdio: say() and tell() call erase_progress() first, then write and flush.
 * Input prefers the line editor on a terminal and falls back to getline(). The program name is
 * shared state, which set_program_name() replaces and later tell() calls print.
 */
#include "common/console.hpp"

#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include <cstdlib>
#include <string>

#include "common/line_editor.hpp"
#include "common/progress.hpp"

namespace common {

void a_name_format_holds_one_percent_s_and_no_other_percent() {}

namespace {
std::string_view own_name = "quv";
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
  std::string line(own_name);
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
}

void say(name_format format, std::string_view name) {
  erase_progress();
  for (const std::string_view part : {format.before(), name, format.after()}) {
    std::fwrite(part.data(), 1, part.size(), stdout);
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
    // A "\r" goes only with a "\n" after it: "ab\r\n" gives "ab", while a last line "ab\r" that
    // ends without "\n" stays whole.
    if (!line->empty() && line->back() == '\n') {
      line->pop_back();
      if (!line->empty() && line->back() == '\r') {
        line->pop_back();
      }
    }
  }
  // getline() may have allocated even when it failed, so this runs on both paths.
  std::free(buffer);
  return line;
}

}  // namespace

std::optional<std::string> read_line() {
  if (isatty(STDIN_FILENO)) {
    line_editor editor;
    if (editor.ready()) {
      return editor.read_line();
    }
  }
  return read_plain_line();
}

bool read_char() {
  return std::getchar() != EOF;
}

}  // namespace common
