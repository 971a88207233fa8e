#include "common/file_pair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/console.hpp"
#include "common/key_entry.hpp"
#include "common/run_signals.hpp"

namespace common {
namespace {

constexpr const char* input_failure = "Could not open input file %s";
constexpr const char* output_failure = "Could not open output file %s";
constexpr const char* replace_question = "%s exists. Replace it? (Y/N) \n";
constexpr std::string_view quv_extension = ".quv";

[[noreturn]] void fail_open(name_format format, const std::string& name, std::string_view why) {
  tell(name, why);
  say(format, name);
  wait_for_enter();
  std::exit(1);
}

std::string ask_file_name() {
  for (;;) {
    say("Please enter filename: \n");
    std::optional<std::string> line = read_line();
    if (!line) {
      tell_input_end("the name prompt");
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

// The decoded output's name: the input's without its ".quv". A name that does
// not end so, or that leaves no file name before it, is refused as an input.
std::string decoded_name(const std::string& input_name) {
  const char* why = nullptr;
  if (!input_name.ends_with(quv_extension)) {
    why = "does not end in .quv";
  } else if (input_name.size() == quv_extension.size() ||
             input_name[input_name.size() - quv_extension.size() - 1] == '/') {
    why = "has no file name before .quv";
  }
  if (why != nullptr) {
    fail_open(input_failure, input_name, why);
  }
  return input_name.substr(0, input_name.size() - quv_extension.size());
}

// What stands at `name`, not followed if it is a link, seen through its
// folder's descriptor; false when nothing is there.
bool stat_in_folder(const std::string& name, struct stat& info) {
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const int folder_fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) {
    return false;  // creating the output will tell why
  }
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const bool found = fstatat(folder_fd, base.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  close(folder_fd);
  return found;
}

// A decoded output's name usually holds the original, still beside NAME.quv,
// so a file or link there is replaced only when the user says so; anything
// else there is refused before anyone is asked.
void confirm_replacing(const std::string& output_name) {
  struct stat info {};
  if (!stat_in_folder(output_name, info)) {
    return;
  }
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
    fail_open(output_failure, output_name, "is not a file");
  }
  const std::optional<bool> replace = ask_at_console(replace_question, output_name);
  if (!replace) {
    fail_open(output_failure, output_name, "exists");
  }
  if (!*replace) {
    tell(output_name, "not replaced");
    std::exit(1);
  }
}

// The input opened, then (for a decoded output, once the user has agreed to
// replace what stands there) the incomplete output created.
file_pair open_files(const std::string& input_name, const std::string& output_name,
                     output_kind kind) {
  file_pair files;
  files.input_name = input_name;
  files.output_name = output_name;
  std::string why;
  files.input_fd = open_input(files.input_name, files.input_info, why);
  if (files.input_fd < 0) {
    fail_open(input_failure, files.input_name, why);
  }
  if (kind == output_kind::decoded) {
    confirm_replacing(files.output_name);
  }
  if (!create_output(files.output_name, files.input_info, files.output, why)) {
    fail_open(output_failure, files.output_name, why);
  }
  return files;
}

// Each line of the coder's end note, on standard error under the output's
// name.
void tell_end_note(const file_pair& files) {
  std::string_view rest = files.end_note;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (!line.empty()) {
      tell(files.output_name, line);
    }
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
}

}  // namespace

file_pair open_file_pair(output_kind kind) {
  install_run_signals();
  const std::string name = ask_file_name();
  if (kind == output_kind::encoded) {
    return open_files(name, name + ".quv", kind);
  }
  return open_files(name, decoded_name(name), kind);
}

file_pair open_file_pair(const std::string& input_name, const std::string& output_name) {
  install_run_signals();
  return open_files(input_name, output_name, output_kind::encoded);
}

void show_banner(std::string_view line1, std::string_view line2, output_kind kind) {
  say(line1);
  say(line2);
  say(kind == output_kind::encoded
          ? "The output file has the same name as the input file with a \"QUV\" extension.\n"
          : "The output file has the same name as the input file without its \"QUV\" "
            "extension.\n");
  say("Press <enter> to continue");
  if (!read_char()) {
    remove_output();
    tell_input_end("the pause");
    std::exit(1);
  }
}

void finish_run(file_pair& files) {
  std::string why;
  if (!put_output_in_place(files.output, files.input_info, why)) {
    fail_run(write_failure, files.output_name, why);
  }
  close(files.input_fd);
  tell_end_note(files);
  say("Process Complete");
  std::exit(0);
}

}  // namespace common
