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
};
progress_state state;
// The line's length again, for a signal handler to read.
volatile std::sig_atomic_t shown_on_screen = 0;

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
  state.on = isatty(STDERR_FILENO) == 1 && (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 ||
                                            size.ws_col == 0 || size.ws_col >= narrowest_terminal);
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
  write_fully(STDERR_FILENO, line);  // a line that cannot be shown does not stop the run
  state.shown = std::max(length, state.shown);
  shown_on_screen = static_cast<std::sig_atomic_t>(state.shown);
}

void erase_progress() {
  if (state.shown == 0) {
    return;
  }
  // Blanks over the line, and back to its start.
  std::string blank(state.shown + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  write_fully(STDERR_FILENO, blank);
  state.shown = 0;
  shown_on_screen = 0;
}

void erase_progress_on_signal() {
  constexpr std::size_t room = 128;
  const auto shown = static_cast<std::size_t>(shown_on_screen);
  if (shown == 0 || shown + 2 > room) {
    return;
  }
  char blank[room];
  std::memset(blank, ' ', shown + 2);
  blank[0] = '\r';
  blank[shown + 1] = '\r';
  [[maybe_unused]] const ssize_t put = write(STDERR_FILENO, blank, shown + 2);
}

}  // namespace common
