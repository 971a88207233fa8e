#include "common/line_editor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termcap.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/console.hpp"
#include "common/name_text.hpp"
#include "common/run_signals.hpp"
#include "common/terminal.hpp"

namespace common {
namespace {

// The signals that would stop the process with the terminal in editing
// mode; those that end the run put it back through run_signals.
constexpr std::array stop_signals = {SIGTSTP, SIGTTIN, SIGTTOU};

volatile std::sig_atomic_t caught_stop = 0;
std::array<struct sigaction, stop_signals.size()> saved_actions{};

extern "C" void record_stop(int sig) {
  caught_stop = sig;
}

// Without a description of the terminal libedit would guess at one and say
// so on standard error; the name is then read as a plain line instead. A
// "dumb" terminal cannot move the cursor, so it cannot edit either.
bool terminal_described() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::string_view(term) == "dumb") {
    return false;
  }
  std::array<char, 4096> entry{};
  return tgetent(entry.data(), term) == 1;
}

// libedit's wide characters are the name's characters in the user's
// character set, and each byte that is none there is carried by itself
// (name_text), so that the line comes back byte for byte.
std::string to_bytes(const wchar_t* from, const wchar_t* to) {
  return encode_name(std::wstring_view(from, static_cast<std::size_t>(to - from)));
}

line_editor* editor_of(EditLine* editor) {
  void* self = nullptr;
  el_get(editor, EL_CLIENTDATA, &self);
  return static_cast<line_editor*>(self);
}

extern "C" int read_byte(EditLine* editor, wchar_t* byte) {
  return editor_of(editor)->next_byte(byte);
}

extern "C" unsigned char complete_on_tab(EditLine* editor, int /*key*/) {
  return editor_of(editor)->complete_name();
}

extern "C" const char* no_prompt(EditLine* /*editor*/) {
  return "";
}

bool is_folder(int folder_fd, const std::string& name) {
  struct stat info {};
  return fstatat(folder_fd, name.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode);
}

// The names in `folder` ("" for the current one) that begin with `start`,
// sorted; hidden names only when `start` begins with a dot, as in a shell.
std::vector<std::string> names_starting(const std::string& folder, std::string_view start,
                                        bool& only_folder) {
  std::vector<std::string> names;
  only_folder = false;
  DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) {
    return names;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || (name.starts_with('.') && !start.starts_with('.'))) {
      continue;
    }
    if (name.starts_with(start)) {
      names.emplace_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  only_folder = names.size() == 1 && is_folder(dirfd(listing), names.front());
  closedir(listing);
  return names;
}

std::size_t common_length(const std::vector<std::string>& names) {
  std::size_t length = names.front().size();
  for (const std::string& name : names) {
    const auto differ = std::mismatch(
        name.begin(), name.begin() + static_cast<std::ptrdiff_t>(std::min(length, name.size())),
        names.front().begin());
    length = static_cast<std::size_t>(differ.first - name.begin());
  }
  return length;
}

// What a listing shows of a name: control bytes as "?", as ls does, so that
// no name can send the terminal a command.
std::string shown(std::string_view name) {
  std::string text(name);
  for (char& byte : text) {
    const auto value = static_cast<std::uint8_t>(byte);
    if (value < 0x20 || value == 0x7F) {
      byte = '?';
    }
  }
  return text;
}

// The candidates in columns under the line, as a shell lists them.
void list_names(int fd, const std::vector<std::string>& names) {
  std::size_t widest = 0;
  for (const std::string& name : names) {
    widest = std::max(widest, columns(name));
  }
  struct winsize size {};
  const std::size_t width = ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  const std::size_t per_row = std::max<std::size_t>(1, width / (widest + 2));
  std::string text = "\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += shown(names[i]);
    const bool last_in_row = (i + 1) % per_row == 0 || i + 1 == names.size();
    text += last_in_row ? std::string("\n") : std::string(widest + 2 - columns(names[i]), ' ');
  }
  write_fully(fd, text);  // a listing that cannot be shown does not stop the editing
}

}  // namespace

line_editor::line_editor() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0 || !terminal_described()) {
    return;
  }
  // libedit echoes to the terminal the keys come from, never to standard
  // output, which holds the dialogue's texts alone.
  const char* terminal = ttyname(STDIN_FILENO);
  output_fd_ = terminal == nullptr ? -1 : open(terminal, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  FILE* output = output_fd_ < 0 ? nullptr : fdopen(output_fd_, "w");
  if (output == nullptr) {
    if (output_fd_ >= 0) {
      close(output_fd_);
      output_fd_ = -1;
    }
    return;
  }
  output_ = output;
  character_set_.emplace();
  // From here on a signal that ends the run puts the settings back.
  guard_terminal(STDIN_FILENO, saved_);
  const std::string name(program_name());
  editor_ = el_init(name.c_str(), stdin, output, stderr);
  if (editor_ == nullptr) {
    put_settings_back();
    return;
  }
  el_set(editor_, EL_CLIENTDATA, this);
  el_set(editor_, EL_EDITOR, "emacs");
  el_set(editor_, EL_PROMPT, no_prompt);
  el_set(editor_, EL_GETCFN, read_byte);
  // The wide form keeps the names as given; the narrow one copies them and
  // never frees the copies.
  el_wset(editor_, EL_ADDFN, L"quv-complete", L"Complete a file name", complete_on_tab);
  el_set(editor_, EL_BIND, "^I", "quv-complete", nullptr);
  // In the C locale libedit takes a byte above 127 for Meta and a key; here
  // every such byte is a character of the name.
  for (wchar_t byte = 0x80; byte <= 0xFF; ++byte) {
    const std::array<wchar_t, 2> key = {byte, L'\0'};
    el_wset(editor_, EL_BIND, key.data(), L"ed-insert", nullptr);
  }
  // As a shell has them: Ctrl-U cuts back to the start, Ctrl-W a word.
  el_set(editor_, EL_BIND, "^U", "vi-kill-line-prev", nullptr);
  el_set(editor_, EL_BIND, "^W", "ed-delete-prev-word", nullptr);
}

line_editor::~line_editor() {
  if (editor_ != nullptr) {
    // With editing switched off, el_end leaves the terminal alone: it would
    // put the settings back flushing what was typed ahead (the Enter for
    // the pause, read from standard input next).
    el_set(editor_, EL_EDITMODE, 0);
    el_end(editor_);
    put_settings_back();
  }
  if (output_ != nullptr) {
    std::fclose(output_);
  }
}

void line_editor::put_settings_back() {
  set_attributes(STDIN_FILENO, saved_);
  release_terminal();
}

// Keys typed before libedit has the terminal went through its line mode,
// which echoed them and keeps them until a line is complete. A whole line
// there is the name as typed; an end of input (Ctrl-D) there ends the
// prompt, as it would at the editor; the keys of a line that Ctrl-D pushed
// out go to the editor as typed. Read only where a read returns at once,
// and never more than one line.
std::optional<std::string> line_editor::take_typed_ahead(bool& ended) {
  ended = false;
  struct pollfd ready {
    STDIN_FILENO, POLLIN, 0
  };
  if ((saved_.c_lflag & ICANON) == 0 || poll(&ready, 1, 0) != 1) {
    return std::nullopt;
  }
  // The line mode holds at most 4095 bytes and a line end.
  std::array<char, 4096> buffer{};
  const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
  if (got <= 0) {
    ended = got == 0;
    failure_ = got < 0 ? errno : 0;
    return std::nullopt;
  }
  std::string typed(buffer.data(), static_cast<std::size_t>(got));
  if (typed.back() == '\n') {
    return typed;
  }
  // The terminal showed them already; libedit shows them again from the
  // start of the line, where it takes the cursor to be.
  write_fully(output_fd_, "\r");
  el_wpush(editor_, decode_name(typed).c_str());
  return std::nullopt;
}

std::optional<std::string> line_editor::read_line() {
  failure_ = 0;
  bool ended = false;
  std::optional<std::string> typed = take_typed_ahead(ended);
  if (!typed && !ended && failure_ == 0) {
    int count = 0;
    const wchar_t* line = el_wgets(editor_, &count);
    release_stops();
    // libedit leaves the terminal in its own idea of the normal mode (output
    // processing on, for one); the user's settings come back as they were.
    set_attributes(STDIN_FILENO, saved_);
    if (line != nullptr && count > 0) {
      typed = to_bytes(line, line + count);
    } else if (count == 0) {
      // libedit showed the Ctrl-D that ended the input (^D); what is told
      // next starts a line of its own.
      write_fully(output_fd_, "\n");
    }
  }
  if (!typed) {
    return std::nullopt;
  }
  if (!typed->empty() && typed->back() == '\n') {
    typed->pop_back();
    if (!typed->empty() && typed->back() == '\r') {
      typed->pop_back();
    }
  }
  return typed;
}

// libedit has switched the terminal by the first read: what the line mode
// took before is counted, since an end of input typed there turned into a
// zero byte, and the terminal's echo of its keys has moved the cursor.
void line_editor::note_line_mode_bytes() {
  int pending = 0;
  line_mode_bytes_ = ioctl(STDIN_FILENO, FIONREAD, &pending) == 0 ? pending : 0;
  if (line_mode_bytes_ > 0 && (saved_.c_lflag & ECHO) != 0) {
    write_fully(output_fd_, "\r");
  }
}

// The handlers go in once libedit has switched the terminal, so that a
// background job is stopped by job control there, before it reads a key.
void line_editor::catch_stops() {
  caught_stop = 0;
  struct sigaction action {};
  action.sa_handler = record_stop;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < stop_signals.size(); ++i) {
    sigaction(stop_signals[i], &action, &saved_actions[i]);
  }
  // Held back except while waiting for a key.
  const sigset_t stops = signal_set(stop_signals);
  pthread_sigmask(SIG_BLOCK, &stops, &saved_mask_);
  stops_caught_ = true;
}

void line_editor::release_stops() {
  if (!stops_caught_) {
    return;
  }
  stops_caught_ = false;
  for (std::size_t i = 0; i < stop_signals.size(); ++i) {
    sigaction(stop_signals[i], &saved_actions[i], nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
}

// The stop takes effect with the terminal and the handlers as they were;
// once continued, editing goes on where it was, on a fresh line.
void line_editor::pass_stop() {
  const int sig = caught_stop;
  caught_stop = 0;
  el_set(editor_, EL_PREP_TERM, 0);
  set_attributes(STDIN_FILENO, saved_);
  release_stops();
  kill(getpid(), sig);
  el_set(editor_, EL_PREP_TERM, 1);
  catch_stops();
  el_set(editor_, EL_REFRESH);
}

// One byte at a time, so that nothing past the line's end is taken from the
// terminal: the pause after the name reads the next key from standard input.
// The bytes make up characters of the user's set (name_text).
int line_editor::next_byte(wchar_t* character) {
  if (!stops_caught_) {
    catch_stops();
  }
  if (line_mode_bytes_ < 0) {
    note_line_mode_bytes();
  }
  for (;;) {
    if (!pending_.empty()) {
      const first_character next = decode_first(pending_, true);
      if (next.length > 0) {
        *character = next.wide;
        pending_.erase(0, next.length);
        return 1;
      }
    }
    if (caught_stop != 0) {
      pass_stop();
      continue;
    }
    struct pollfd wait_for_key {
      STDIN_FILENO, POLLIN, 0
    };
    if (ppoll(&wait_for_key, 1, nullptr, &saved_mask_) < 0) {
      if (errno == EINTR) {
        continue;
      }
      failure_ = errno;
      return -1;
    }
    std::uint8_t key = 0;
    const ssize_t got = read(STDIN_FILENO, &key, 1);
    if (got == 1) {
      if (line_mode_bytes_ > 0) {
        --line_mode_bytes_;
        if (key == 0 && saved_.c_cc[VEOF] != _POSIX_VDISABLE) {
          key = saved_.c_cc[VEOF];
        }
      }
      pending_.push_back(static_cast<char>(key));
      continue;
    }
    if (got == 0 && !pending_.empty()) {
      *character = decode_first(pending_, false).wide;
      pending_.erase(0, 1);
      return 1;
    }
    if (got == 0) {
      return 0;
    }
    if (errno != EINTR && errno != EAGAIN) {
      failure_ = errno;
      return -1;
    }
  }
}

// What is before the cursor is a path: its folder is listed, and the name
// is completed as far as the candidates agree; a folder gets its "/" and a
// file nothing more. Where nothing can be added, the candidates are shown.
unsigned char line_editor::complete_name() {
  const LineInfoW* line = el_wline(editor_);
  const std::string typed = to_bytes(line->buffer, line->cursor);
  const std::size_t slash = typed.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
  const std::string_view start = std::string_view(typed).substr(folder.size());
  bool only_folder = false;
  const std::vector<std::string> names = names_starting(folder, start, only_folder);
  if (names.empty()) {
    return CC_ERROR;
  }
  std::string added = names.front().substr(start.size(), common_length(names) - start.size());
  // Where the names part inside a character, only the whole ones before it.
  if (names.size() > 1) {
    added.resize(whole_characters(added));
  }
  if (only_folder) {
    added += '/';
  }
  if (!added.empty()) {
    el_winsertstr(editor_, decode_name(added).c_str());
    return CC_REFRESH;
  }
  if (names.size() == 1) {
    return CC_NORM;
  }
  std::fflush(output_);
  list_names(output_fd_, names);
  return CC_REDISPLAY;
}

}  // namespace common
