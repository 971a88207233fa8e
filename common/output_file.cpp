#include "common/output_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "common/run_signals.hpp"

namespace common {
namespace {

constexpr int create_attempts = 100;

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool fail_with(std::string& why, std::string_view reason) {
  why = reason;
  return false;
}

bool fail_with_errno(std::string& why) {
  return fail_with(why, std::strerror(errno));
}

// The folder part of `path` and its last component.
void split_path(const std::string& path, std::string& folder, std::string& name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = path;
  } else {
    folder = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

// Why a rename onto what stands at `name` (found as `found`) is refused:
// empty when it may be replaced. The rename would replace a FIFO or a device
// and fail on a folder; a file that leads back to the input would lose it; a
// file the user may not write, another user's file in a sticky folder, an
// append-only or immutable one are what the user may not replace.
std::string refusal(const output_file& out, const struct statx& found, const struct stat& input) {
  if ((found.stx_attributes & STATX_ATTR_IMMUTABLE) != 0) {
    return "is immutable";
  }
  if ((found.stx_attributes & STATX_ATTR_APPEND) != 0) {
    return "is append-only";
  }
  const char* const name = out.name.c_str();
  const bool link = S_ISLNK(found.stx_mode);
  struct stat target {};
  if (S_ISDIR(found.stx_mode)) {
    return "is a directory";
  }
  if (!link && !S_ISREG(found.stx_mode)) {
    return "is not a regular file";
  }
  if (fstatat(out.folder_fd, name, &target, 0) == 0 && same_file(target, input)) {
    return "is the input file";
  }
  struct statx folder {};
  if (statx(out.folder_fd, "", AT_EMPTY_PATH, STATX_MODE | STATX_UID, &folder) == 0) {
    if ((folder.stx_attributes & STATX_ATTR_APPEND) != 0) {
      return "is in an append-only folder";
    }
    const uid_t user = geteuid();
    if ((folder.stx_mode & S_ISVTX) != 0 && user != 0 && folder.stx_uid != user &&
        found.stx_uid != user) {
      return link ? "another user's link in a sticky folder"
                  : "another user's file in a sticky folder";
    }
  }
  if (!link && faccessat(out.folder_fd, name, W_OK, AT_EACCESS) != 0) {
    return std::strerror(errno);
  }
  return "";
}

// Whether the output may take its name as it stands now; records whether
// the name is free.
bool may_take_name(output_file& out, const struct stat& input, std::string& why) {
  struct statx found {};
  if (statx(out.folder_fd, out.name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_UID, &found) !=
      0) {
    out.name_was_free = errno == ENOENT;
    return out.name_was_free || fail_with_errno(why);
  }
  out.name_was_free = false;
  why = refusal(out, found, input);
  return why.empty();
}

// Six letters or digits, random enough that nobody guesses the next name.
std::string random_suffix() {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::uint8_t, 6> noise{};
  if (getrandom(noise.data(), noise.size(), GRND_NONBLOCK) != static_cast<ssize_t>(noise.size())) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                        (static_cast<std::uint64_t>(getpid()) << 32) ^
                        static_cast<std::uint64_t>(now.tv_sec);
    for (auto& byte : noise) {
      mix = mix * 6364136223846793005U + 1442695040888963407U;
      byte = static_cast<std::uint8_t>(mix >> 56);
    }
  }
  std::string suffix;
  for (const std::uint8_t byte : noise) {
    suffix += alphabet[byte % alphabet.size()];
  }
  return suffix;
}

// ".NAME.quv." and six random characters, one component: a name near the
// longest the folder takes keeps only its start.
std::string hidden_name(const output_file& out) {
  const long name_max = fpathconf(out.folder_fd, _PC_NAME_MAX);
  const std::size_t longest = name_max > 0 ? static_cast<std::size_t>(name_max) : 255;
  constexpr std::size_t added = 1 + 1 + 6;
  const std::size_t kept = longest > added ? longest - added : 1;
  std::string hidden = ".";
  hidden.append(out.name, 0, kept).append(".").append(random_suffix());
  return hidden;
}

// The input's permission bits, as gzip gives them, and its group, so that an
// output is never readable by someone who may not read the input. Where the
// group cannot be given, the group and other bits go; an access list that
// the folder's default ACL gave the new file goes too, so that it adds no
// reader. Where the file system cannot set them, the file stays as private
// as it was created (0600).
void give_access(int fd, const struct stat& input) {
  struct stat created {};
  const bool group_kept = (fstat(fd, &created) == 0 && created.st_gid == input.st_gid) ||
                          fchown(fd, static_cast<uid_t>(-1), input.st_gid) == 0;
  fremovexattr(fd, "system.posix_acl_access");
  fchmod(fd, input.st_mode & (group_kept ? 0777 : 0700));
}

// Created exclusively under a fresh random name, so that two runs on one
// name never share a file and nothing planted there is ever written.
int create_named(output_file& out, std::string& why) {
  for (int attempt = 0; attempt < create_attempts; ++attempt) {
    std::string temp = hidden_name(out);
    const run_signals_held held;
    const int fd = openat(out.folder_fd, temp.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fstat(fd, &out.identity);
      name_output(temp, out.identity);
      out.temp_name = std::move(temp);
      return fd;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  fail_with_errno(why);
  return -1;
}

// Unnamed where the file system allows it; older and network file systems
// refuse O_TMPFILE in one of three ways, and get a named hidden file.
int create_file(output_file& out, std::string& why) {
  {
    const run_signals_held held;
    const int fd = openat(out.folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fstat(fd, &out.identity);
      return fd;
    }
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    fail_with_errno(why);
    return -1;
  }
  return create_named(out, why);
}

// AT_EMPTY_PATH needs a privilege that most users lack; /proc gives
// everyone the same link to a file they have open.
bool link_unnamed(const output_file& out, const std::string& temp) {
  if (linkat(out.fd, "", out.folder_fd, temp.c_str(), AT_EMPTY_PATH) == 0) {
    return true;
  }
  if (errno == EEXIST) {
    return false;
  }
  std::array<char, 32> self{};
  std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", out.fd);
  return linkat(AT_FDCWD, self.data(), out.folder_fd, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool give_hidden_name(output_file& out, std::string& why) {
  for (int attempt = 0; attempt < create_attempts; ++attempt) {
    std::string temp = hidden_name(out);
    const run_signals_held held;
    if (link_unnamed(out, temp)) {
      name_output(temp, out.identity);
      out.temp_name = std::move(temp);
      return true;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  return fail_with_errno(why);
}

bool still_under_hidden_name(const output_file& out) {
  struct stat found {};
  return fstatat(out.folder_fd, out.temp_name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(found, out.identity);
}

// One rename, onto a free name without replacing whatever came meanwhile;
// what came is then checked as an earlier output would be. No name swap and
// no removal by hand: on ext4 a rename onto an existing file writes the new
// one out first, so a power loss leaves the earlier output or the new one.
bool rename_onto_name(output_file& out, const struct stat& input, std::string& why) {
  const char* const temp = out.temp_name.c_str();
  const char* const name = out.name.c_str();
  if (out.name_was_free) {
    if (renameat2(out.folder_fd, temp, out.folder_fd, name, RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno != EEXIST && errno != EINVAL) {  // EINVAL: no RENAME_NOREPLACE here
      return fail_with_errno(why);
    }
  }
  if (!may_take_name(out, input, why)) {
    return false;
  }
  return renameat(out.folder_fd, temp, out.folder_fd, name) == 0 || fail_with_errno(why);
}

}  // namespace

bool create_output(const std::string& path, const struct stat& input, output_file& out,
                   std::string& why) {
  std::string folder;
  split_path(path, folder, out.name);
  out.folder_fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (out.folder_fd < 0) {
    return fail_with_errno(why);
  }
  if (!may_take_name(out, input, why)) {
    return false;
  }
  guard_output(out.folder_fd, path);
  out.fd = create_file(out, why);
  if (out.fd < 0) {
    release_output();
    return false;
  }
  give_access(out.fd, input);
  return true;
}

bool put_output_in_place(output_file& out, const struct stat& input, std::string& why) {
  if (out.temp_name.empty() && !give_hidden_name(out, why)) {
    return false;
  }
  const int fd = std::exchange(out.fd, -1);
  if (close(fd) != 0) {
    return fail_with_errno(why);
  }
  const run_signals_held held;
  if (!still_under_hidden_name(out)) {
    release_output();
    return fail_with(why, "its temporary file " + out.temp_name + " was replaced during the run");
  }
  if (!rename_onto_name(out, input, why)) {
    return false;
  }
  release_output();
  return true;
}

}  // namespace common
