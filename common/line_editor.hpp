#pragma once

#include <signal.h>
#include <termios.h>

#include <cstdio>
#include <optional>
#include <string>

#include "common/name_text.hpp"

struct editline;

namespace common {

// The name line read at a terminal with line editing (libedit): the usual
// keys, and Tab completing file names as a shell does, but with no space
// after a unique name, since the whole line is the name. Nothing is kept
// between lines and nothing is read from or written to the home folder. The
// terminal's settings come back exactly as they were, also before a signal
// ends or stops the process, and nothing past the line's end is read.
class line_editor {
 public:
  // Sets up where standard input is a terminal with a known description
  // (TERM); elsewhere ready() is false and nothing has been read or changed.
  line_editor();
  ~line_editor();
  line_editor(const line_editor&) = delete;
  line_editor& operator=(const line_editor&) = delete;

  bool ready() const { return editor_ != nullptr; }

  // The line as typed, byte for byte, without its line end; nullopt when
  // the terminal ends (Ctrl-D on an empty line, a hang-up) or fails.
  std::optional<std::string> read_line();
  // Why the last read_line gave nullopt: an errno, or 0 where the terminal
  // ended.
  int failure() const { return failure_; }

  // For libedit's callbacks: the next byte typed, and Tab.
  int next_byte(wchar_t* character);
  unsigned char complete_name();

 private:
  void catch_stops();
  void release_stops();
  void pass_stop();
  void put_settings_back();
  std::optional<std::string> take_typed_ahead(bool& ended);
  void note_line_mode_bytes();

  // Set before libedit starts, which asks the character set then; the C
  // locale comes back after everything else has ended.
  std::optional<user_character_set> character_set_;
  editline* editor_ = nullptr;
  std::FILE* output_ = nullptr;  // the same terminal, for libedit's echo
  int output_fd_ = -1;           // output_'s descriptor
  struct termios saved_ {};
  bool stops_caught_ = false;
  int failure_ = 0;
  // Bytes read that do not make a whole character yet.
  std::string pending_;
  // Bytes the terminal took in its line mode, before libedit switched it,
  // still to be read; -1 until they are counted.
  int line_mode_bytes_ = -1;
  sigset_t saved_mask_{};
};

}  // namespace common
