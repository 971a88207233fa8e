#include "common/progress.hpp"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/console.hpp"
#include "common/run_signals.hpp"

namespace common {
namespace {

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
constexpr std::int64_t first_after = nanoseconds_per_second / 2;
constexpr std::int64_t update_every = nanoseconds_per_second / 4;
// Wider than the longest line, so that the line never wraps: a carriage
// return only goes back to the start of the last row.
constexpr unsigned short narrowest_terminal = 50;

struct progress_state {
  bool on = false;
  std::uint64_t total = 0;
  std::int64_t start = 0;
  std::int64_t next = 0;  // when the line is next written
  std::size_t shown = 0;  // the length of the line on the screen, 0 if none
  std::size_t width = 0;  // the terminal's columns, 0 where unknown
};
progress_state state;

// What takes the line or the hint off the screen, ready for a signal
// handler to write as it is; eraser_size is 0 while nothing shows.
constexpr std::size_t eraser_room = 160;
std::array<char, eraser_room> eraser{};
volatile std::sig_atomic_t eraser_size = 0;

// Replaces the eraser with signals held, so that a handler writes either the
// old one or the new one whole.
void set_eraser(std::string_view text) {
  const run_signals_held held;
  const std::size_t size = std::min(text.size(), eraser.size());
  std::memcpy(eraser.data(), text.data(), size);
  eraser_size = static_cast<std::sig_atomic_t>(size);
}

// The progress line's row: blanks from its start over the line and two
// columns more, where a key's echo such as ^C lands, and back to the start;
// never into the row's last column, which would wrap to the next row.
std::string row_eraser(std::size_t shown, std::size_t width) {
  constexpr std::size_t echo_room = 2;
  std::size_t blanks = shown + echo_room;
  if (width > 0) {
    blanks = std::min(blanks, width - 1);
  }
  std::string text(blanks + 2, ' ');
  text.front() = '\r';
  text.back() = '\r';
  return text;
}

// The coarse clock costs no system call and ticks every few milliseconds,
// far finer than the line needs.
std::int64_t now() {
  struct timespec time {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &time);
  return time.tv_sec * nanoseconds_per_second + time.tv_nsec;
}

// One decimal in the largest unit that keeps the figure at 1 or more.
std::string amount(double bytes) {
  constexpr std::array<const char*, 3> units = {"KiB", "MiB", "GiB"};
  double value = bytes / 1024;
  std::size_t unit = 0;
  while (unit + 1 < units.size() && value >= 1024) {
    value /= 1024;
    ++unit;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f %s", value, units[unit]);
  return text.data();
}

}  // namespace

std::string progress_text(std::uint64_t done, std::uint64_t total, double seconds) {
  const std::uint64_t whole = std::max(total, done);
  const int percent =
      whole == 0 ? 100
                 : static_cast<int>(static_cast<double>(done) * 100 / static_cast<double>(whole));
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::array<char, 8> figure{};
  std::snprintf(figure.data(), figure.size(), "%3d%%", percent);
  return std::string(figure.data()) + "  " + amount(static_cast<double>(done)) + " of " +
         amount(static_cast<double>(whole)) + "  " + amount(rate) + "/s";
}

void start_progress(std::uint64_t total) {
  state = progress_state{};
  struct winsize size {};
  const bool sized = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0;
  state.width = sized ? size.ws_col : 0;
  // Not over an open line of the dialogue's, which a carriage return would
  // wipe: the pause's text where no echoed Enter ended it.
  state.on = isatty(STDERR_FILENO) == 1 &&
             (state.width == 0 || state.width >= narrowest_terminal) &&
             standard_error_at_line_start();
  state.total = total;
  state.start = now();
  state.next = state.start + first_after;
}

void show_progress(std::uint64_t done) {
  if (!state.on) {
    return;
  }
  const std::int64_t time = now();
  // At the end the run is about to say so itself.
  if (time < state.next || done >= state.total) {
    return;
  }
  state.next = time + update_every;
  const double seconds =
      static_cast<double>(time - state.start) / static_cast<double>(nanoseconds_per_second);
  std::string line(1, '\r');
  line += progress_text(done, state.total, seconds);
  const std::size_t length = line.size() - 1;
  if (length < state.shown) {
    line.append(state.shown - length, ' ');
  }
  if (length > state.shown) {
    state.shown = length;
    set_eraser(row_eraser(state.shown, state.width));
  }
  write_fully(STDERR_FILENO, line);  // a line that cannot be shown does not stop the run
}

void show_hint(std::string_view hint) {
  erase_progress();
  // Back over the hint, blanks over it, and back again: what stood before it
  // on the line stays.
  const std::string back(hint.size(), '\b');
  set_eraser(back + std::string(hint.size(), ' ') + back);
  write_fully(STDERR_FILENO, hint);
}

void erase_progress() {
  if (eraser_size == 0) {
    return;
  }
  // Held, so that no handler writes the eraser a second time: the hint's
  // would then move back over the text before it.
  const run_signals_held held;
  write_fully(STDERR_FILENO, {eraser.data(), static_cast<std::size_t>(eraser_size)});
  eraser_size = 0;
  state.shown = 0;
}

void erase_progress_on_signal() {
  const auto size = static_cast<std::size_t>(eraser_size);
  if (size > 0) {
    [[maybe_unused]] const ssize_t put = write(STDERR_FILENO, eraser.data(), size);
  }
}

}  // namespace common
