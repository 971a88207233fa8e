#include "common/file_pair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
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

// The folder part of a typed name ("." where it has none) and its last
// component, which may be empty ("notes/").
struct split_name {
  std::string folder;
  std::string last;
};

split_name split(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) {
    return {".", name};
  }
  return {slash == 0 ? "/" : name.substr(0, slash), name.substr(slash + 1)};
}

// Links in the folder part are resolved here, once: everything later in
// the run goes through this descriptor and a bare name.
int open_folder(const std::string& folder, std::string& why) {
  const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
  }
  return fd;
}

// Non-blocking while opening, so that a FIFO's name fails instead of hanging.
int open_nonblocking(int folder_fd, const char* name, int flags) {
  const int fd = openat(folder_fd, name, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return fd;
}

// A link as the last component is followed only where the user or root
// made it: another user's link could lead root to a file that user may not
// read, whose output, with the file's mode, would land beside the link. The
// link is held while its owner and its target are read, so that the link
// followed is the one whose owner was checked.
int open_through_link(int folder_fd, const std::string& last, std::string& why) {
  const int link_fd = openat(folder_fd, last.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (link_fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  struct stat info {};
  std::array<char, PATH_MAX> target{};
  ssize_t size = -1;
  if (fstatat(link_fd, "", &info, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISLNK(info.st_mode)) {
    why = "was replaced while it was opened";
  } else if (info.st_uid != geteuid() && info.st_uid != 0) {
    why = "is another user's symbolic link";
  } else {
    size = readlinkat(link_fd, "", target.data(), target.size() - 1);
    if (size < 0) {
      why = std::strerror(errno);
    }
  }
  close(link_fd);
  if (size < 0) {
    return -1;
  }
  // Relative to the link's own folder, as the system resolves a link.
  const int fd = open_nonblocking(folder_fd, target.data(), O_RDONLY);
  if (fd < 0) {
    why = std::strerror(errno);
  }
  return fd;
}

// Only a regular file has a size to code to its end: a directory, a device
// or a FIFO is refused like a file that is not there.
int open_input(int folder_fd, const std::string& last, struct stat& info, std::string& why) {
  if (last.empty()) {
    why = "is a directory";
    return -1;
  }
  int fd = open_nonblocking(folder_fd, last.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) {
    fd = open_through_link(folder_fd, last, why);
  } else if (fd < 0) {
    why = std::strerror(errno);
  }
  if (fd < 0) {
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

// A decoded output's name usually holds the original, still beside NAME.quv,
// so a file or link there is replaced only when the user says so, and a
// name that was free is never replaced by what appears there during the
// run. Anything a rename may not replace was refused before anyone is
// asked.
void confirm_replacing(output_file& output, const std::string& output_name) {
  if (output.name_was_free) {
    output.replaces_newcomer = false;
    return;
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

// The folder opened once, the input in it; then the output's name checked
// and (for a decoded output, once the user has agreed to replace what
// stands there) the incomplete output created beside the input.
file_pair open_files(const std::string& input_name, const std::string& output_name,
                     output_kind kind) {
  file_pair files;
  files.input_name = input_name;
  files.output_name = output_name;
  std::string why;
  if (input_name.find('\0') != std::string::npos) {
    fail_open(input_failure, input_name, "the name holds a zero byte");  // no such name opens
  }
  const split_name input = split(input_name);
  files.folder_fd = open_folder(input.folder, why);
  if (files.folder_fd < 0) {
    fail_open(input_failure, input_name, why);
  }
  files.input_fd = open_input(files.folder_fd, input.last, files.input_info, why);
  if (files.input_fd < 0) {
    fail_open(input_failure, input_name, why);
  }
  files.output.folder_fd = files.folder_fd;
  files.output.name = split(output_name).last;  // in the same folder as the input
  if (!check_output_name(files.output, files.input_info, why)) {
    fail_open(output_failure, output_name, why);
  }
  if (kind == output_kind::decoded) {
    confirm_replacing(files.output, output_name);
  }
  if (!create_output(files.output, output_name, files.input_info, why)) {
    fail_open(output_failure, output_name, why);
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
