#include "common/file_pair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/console.hpp"
#include "common/run_signals.hpp"

namespace common {
namespace {

constexpr const char* input_failure = "Could not open input file %s";
constexpr const char* output_failure = "Could not open output file %s";

[[noreturn]] void fail_open(name_format format, const std::string& name, std::string_view why) {
  tell(name, why);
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
int open_input(const std::string& name, struct stat& info, std::string& why) {
  if (name.find('\0') != std::string::npos) {
    why = "the name holds a zero byte";  // no such name can be opened as typed
    return -1;
  }
  const int fd = open_nonblocking(name, O_RDONLY);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  if (fstat(fd, &info) != 0) {
    why = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    why = "is a directory";
  } else if (!S_ISREG(info.st_mode)) {
    why = "is not a regular file";
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

file_pair open_files(const std::string& input_name, const std::string& output_name) {
  file_pair files;
  files.input_name = input_name;
  files.output_name = output_name;
  std::string why;
  files.input_fd = open_input(files.input_name, files.input_info, why);
  if (files.input_fd < 0) {
    fail_open(input_failure, files.input_name, why);
  }
  if (!create_output(files.output_name, files.input_info, files.output, why)) {
    fail_open(output_failure, files.output_name, why);
  }
  return files;
}

}  // namespace

file_pair open_file_pair() {
  install_run_signals();
  const std::string name = ask_file_name();
  return open_files(name, name + ".quv");
}

file_pair open_file_pair(const std::string& input_name, const std::string& output_name) {
  install_run_signals();
  return open_files(input_name, output_name);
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
  std::string why;
  if (!put_output_in_place(files.output, files.input_info, why)) {
    fail_run(write_failure, files.output_name, why);
  }
  close(files.input_fd);
  say("Process Complete");
  std::exit(0);
}

}  // namespace common
