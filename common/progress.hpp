#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// How far the coding is, on one line of standard error, where that is a
// terminal: shown once the coding has run half a second, rewritten in place
// four times a second, and taken off again before any other text. Where
// standard error is not a terminal none of it costs more than a test of a
// flag per chunk.

// A coding of `total` bytes begins now; asks once whether standard error is
// a terminal wide enough for the line.
void start_progress(std::uint64_t total);

// `done` bytes are coded: shows the line if it is time to. Cheap enough for
// every chunk: a look at a coarse clock, and a write a few times a second.
void show_progress(std::uint64_t done);

// Shows `hint` on standard error's terminal after what stands on its line,
// until erase_progress takes it off: the cursor is then where it was.
void show_hint(std::string_view hint);

// Takes the progress line or the hint off the terminal, if one is shown, so
// that the next text starts where it would have without it: the progress
// line's row blank, with the cursor at its start, also where a key's echo
// (^C) follows the line. Every text the front end prints calls it first.
void erase_progress();

// The same from a signal handler that ends the run: async-signal-safe, one
// write, so that the shell's prompt starts as without the line.
void erase_progress_on_signal();

// The line for `done` of `total` bytes after `seconds`, such as
// " 42%  1.3 GiB of 3.0 GiB  812.4 MiB/s".
std::string progress_text(std::uint64_t done, std::uint64_t total, double seconds);

}  // namespace common
