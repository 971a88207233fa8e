#include "common/file_pair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "common/console.hpp"
#include "common/run_signals.hpp"

namespace common {
namespace {

constexpr const char* input_failure = "Could not open input file %s";
constexpr const char* output_failure = "Could not open output file %s";
constexpr const char* write_failure = "Could not write output file %s";

[[noreturn]] void fail_open(name_format format, const std::string& name) {
  say(format, name);
  read_char();
  std::exit(1);
}

std::string ask_file_name() {
  for (;;) {
    say("Please enter filename: \n");
    std::optional<std::string> line = read_line();
    if (!line) {
      std::exit(1);
    }
    if (!line->empty()) {
      return std::move(*line);
    }
  }
}

// Non-blocking while opening, so that a FIFO's name fails instead of hanging.
int open_nonblocking(const std::string& name, int flags) {
  const int fd = open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd >= 0) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return fd;
}

// Only a regular file has a size to code to its end: a directory, a device
// or a FIFO is refused like a file that is not there.
int open_input(const std::string& name, struct stat& info) {
  if (name.find('\0') != std::string::npos) {
    return -1;  // no such name can be opened as typed
  }
  const int fd = open_nonblocking(name, O_RDONLY);
  if (fd < 0) {
    return -1;
  }
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Opened without truncating, so that an output name that leads back to the
// input (a hard or symbolic link) is refused before it can empty the input.
int open_output(const std::string& name, const struct stat& input_info) {
  const run_signals_held held;
  const int fd = open_nonblocking(name, O_WRONLY | O_CREAT);
  if (fd < 0) {
    return -1;
  }
  struct stat info {};
  const bool same_as_input = fstat(fd, &info) != 0 ||
                             (info.st_dev == input_info.st_dev && info.st_ino == input_info.st_ino);
  const bool regular = S_ISREG(info.st_mode);
  // Emptying a file that is already empty is not free: ext4 then writes the
  // whole output back when it is closed.
  if (same_as_input || (regular && info.st_size > 0 && ftruncate(fd, 0) != 0)) {
    close(fd);
    return -1;
  }
  guard_output(name, regular);
  return fd;
}

}  // namespace

file_pair open_file_pair() {
  install_run_signals();
  file_pair files;
  files.input_name = ask_file_name();
  struct stat input_info {};
  files.input_fd = open_input(files.input_name, input_info);
  if (files.input_fd < 0) {
    fail_open(input_failure, files.input_name);
  }
  files.output_name = files.input_name + ".quv";
  files.output_fd = open_output(files.output_name, input_info);
  if (files.output_fd < 0) {
    fail_open(output_failure, files.output_name);
  }
  return files;
}

void show_banner(std::string_view line1, std::string_view line2) {
  say(line1);
  say(line2);
  say("The output file has the same name as the input file with a \"QUV\" extension.\n");
  say("Press <enter> to continue");
  if (!read_char()) {
    remove_output();
    std::exit(1);
  }
}

void finish_run(file_pair& files) {
  if (close(files.output_fd) != 0) {
    fail_run(write_failure, files.output_name);
  }
  release_output();
  close(files.input_fd);
  say("Process Complete");
  std::exit(0);
}

}  // namespace common
