#pragma once

#include <optional>
#include <string>
#include <string_view>

// The dialogue's side of standard input and output. Every text is flushed as
// it is written, so a prompt is on the console (or down the pipe) before the
// program waits for the answer.
namespace common {

void say(std::string_view text);
// The text with `name` in place of its one "%s".
void say(std::string_view format, std::string_view name);

// One line of standard input without its line end ("\n", or "\r\n"), of any
// length; nullopt when the input ends before a line was begun.
std::optional<std::string> read_line();

// Reads one character of standard input; false when the input has ended.
bool read_char();

}  // namespace common
