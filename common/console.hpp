#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The dialogue's side of standard input and output. Every text is flushed as
// it is written, so a prompt is on the console (or down the pipe) before the
// program waits for the answer.
namespace common {

void a_name_format_holds_one_percent_s_and_no_other_percent();

// A console text with one "%s" where a name goes. It is checked as it is
// compiled: a text with no "%s", or with any other "%", does not build, so
// that say() never looks past the text for a place that is not there.
class name_format {
 public:
  // Implicit, so that a literal or a constexpr text passes as it is.
  consteval name_format(const char* text) : text_(text), at_(text_.find("%s")) {
    if (at_ == std::string_view::npos || text_.find('%', at_ + 1) != std::string_view::npos ||
        text_.find('%') != at_) {
      // Not constexpr: reaching it stops the build, with this name in the error.
      a_name_format_holds_one_percent_s_and_no_other_percent();
    }
  }

  constexpr std::string_view before() const { return text_.substr(0, at_); }
  constexpr std::string_view after() const { return text_.substr(at_ + 2); }

 private:
  std::string_view text_;
  std::size_t at_;
};

void say(std::string_view text);

// All of `text` to `fd`, again where a signal cut a write short; false where
// the descriptor took no more. For texts whose loss must not stop the run
// (the progress line, a listing of names).
bool write_fully(int fd, std::string_view text);

// The program's own name ("digitweave", "unphicode", ...) for what it tells
// on standard error; main sets it first thing.
void set_program_name(std::string_view name);
std::string_view program_name();

// One line on standard error, "PROGRAM: WHAT: WHY\n" ("PROGRAM: WHY\n" when
// `what` is empty): the reason for a failure, a warning, a note. Standard
// output's texts stay exactly the dialogue's.
void tell(std::string_view what, std::string_view why);
// False where standard output shares standard error's file or terminal and
// its last text left the line open: a line on standard error would not
// start a line of its own.
bool standard_error_at_line_start();
// The text with `name` in place of its "%s".
void say(name_format format, std::string_view name);

// One line of standard input without its line end ("\n", or "\r\n"), of any
// length; nullopt when the input ends before a line was begun. Where
// standard input is a terminal that libedit can drive, the line is edited
// there (line_editor), with file names completed by Tab.
std::optional<std::string> read_line();

// Reads one character of standard input; false when the input has ended.
bool read_char();

// read_char after a failure's message, which nothing else prompts for: where
// standard input is the terminal that standard error shows, in its line mode
// with echo, and no line is typed ahead, a hint that the program waits for
// Enter shows after the message until the key comes, and then goes, the
// screen left as the key's own echo would have left it.
bool wait_for_enter();

// Tells on standard error why the last read_line or read_char gave nothing,
// at `where` ("the name prompt", "the pause"): that standard input ended,
// or the system's reason for a failed read.
void tell_input_end(std::string_view where);

}  // namespace common
