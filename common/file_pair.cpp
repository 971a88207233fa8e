#include "common/file_pair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the new output may take the name: nothing is there yet, a file the
// user may write (the rename alone would replace even a file they may not),
// or a symbolic link, which is replaced itself. A name that leads back to the
// input (a hard or symbolic link) is refused, and so is anything that is not
// a file: the rename would replace a FIFO or a device, or fail on a folder.
bool output_name_free(const std::string& name, const struct stat& input_info) {
  struct stat info {};
  if (lstat(name.c_str(), &info) != 0) {
    return errno == ENOENT;
  }
  if (S_ISLNK(info.st_mode)) {
    struct stat target {};
    return stat(name.c_str(), &target) != 0 || !same_file(target, input_info);
  }
  return S_ISREG(info.st_mode) && !same_file(info, input_info) &&
         faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0;
}

// A hidden name beside the output, such as ".NAME.quv.XXXXXX", for mkostemp.
// A name near the longest the folder takes keeps only its start: the random
// part still makes the name the run's own.
std::string temp_template(const std::string& output_name) {
  constexpr std::string_view suffix = ".XXXXXX";
  const std::size_t slash = output_name.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : output_name.substr(0, slash + 1);
  std::string base = output_name.substr(folder.size());
  const long name_max = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  const std::size_t longest = name_max > 0 ? static_cast<std::size_t>(name_max) : 255;
  const std::size_t added = 1 + suffix.size();
  base.resize(std::min(base.size(), longest > added ? longest - added : 1));
  return folder + "." + base + std::string(suffix);
}

// Created exclusively, so that two runs on one name never share a file and
// a run never removes what another wrote; an existing output stays as it is
// until the rename.
int create_output(file_pair& files) {
  const struct stat& input_info = files.input_info;
  if (!output_name_free(files.output_name, input_info)) {
    return -1;
  }
  std::string temp = temp_template(files.output_name);
  if (temp.size() >= max_guarded_path) {
    return -1;
  }
  const run_signals_held held;
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  guard_output(temp, files.output_name);
  files.temp_name = std::move(temp);
  // The input's permission bits, as gzip gives them: an output is never
  // readable by someone who may not read the input. Where the file system
  // cannot set them, the file stays as private as mkostemp made it (0600).
  fchmod(fd, input_info.st_mode & 0777);
  return fd;
}

// Where an output exists, the two names are swapped and the earlier output
// then removed: ext4 answers a rename onto an existing file by writing the
// whole new file out at once, a cost that creating a new output does not
// have. Without an output there, or without the swap, a rename does it.
// What was swapped out is checked as the name was when the run began: a
// FIFO, a device, a folder or the input itself put there meanwhile goes back
// where it was, and the run fails.
bool put_in_place(const file_pair& files) {
  const struct stat& input_info = files.input_info;
  const char* temp = files.temp_name.c_str();
  const char* output = files.output_name.c_str();
  if (renameat2(AT_FDCWD, temp, AT_FDCWD, output, RENAME_EXCHANGE) != 0) {
    return output_name_free(files.output_name, input_info) && rename(temp, output) == 0;
  }
  if (output_name_free(files.temp_name, input_info) && unlink(temp) == 0) {
    return true;
  }
  renameat2(AT_FDCWD, temp, AT_FDCWD, output, RENAME_EXCHANGE);
  return false;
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
    tell(input_name, why);
    fail_open(input_failure, input_name);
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
    tell(output_name, "is not a file");
    fail_open(output_failure, output_name);
  }
  const std::optional<bool> replace = ask_at_console(replace_question, output_name);
  if (!replace) {
    tell(output_name, "exists");
    fail_open(output_failure, output_name);
  }
  if (!*replace) {
    tell(output_name, "not replaced");
    std::exit(1);
  }
}

}  // namespace

file_pair open_file_pair(output_kind kind) {
  install_run_signals();
  file_pair files;
  files.input_name = ask_file_name();
  if (kind == output_kind::decoded) {
    files.output_name = decoded_name(files.input_name);
  }
  files.input_fd = open_input(files.input_name, files.input_info);
  if (files.input_fd < 0) {
    fail_open(input_failure, files.input_name);
  }
  if (kind == output_kind::decoded) {
    confirm_replacing(files.output_name);
  } else {
    files.output_name = files.input_name + ".quv";
  }
  files.output_fd = create_output(files);
  if (files.output_fd < 0) {
    fail_open(output_failure, files.output_name);
  }
  return files;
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
    std::exit(1);
  }
}

void finish_run(file_pair& files) {
  if (close(files.output_fd) != 0) {
    fail_run(write_failure, files.output_name);
  }
  {
    const run_signals_held held;
    if (!put_in_place(files)) {
      fail_run(write_failure, files.output_name);
    }
    release_output();
  }
  close(files.input_fd);
  say("Process Complete");
  std::exit(0);
}

}  // namespace common
