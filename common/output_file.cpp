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
#include <optional>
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
// everyone the same link to a file they have open. Never replaces what
// stands at `target` (EEXIST).
bool link_unnamed(const output_file& out, const std::string& target) {
  if (linkat(out.fd, "", out.folder_fd, target.c_str(), AT_EMPTY_PATH) == 0) {
    return true;
  }
  if (errno == EEXIST) {
    return false;
  }
  std::array<char, 32> self{};
  std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", out.fd);
  return linkat(AT_FDCWD, self.data(), out.folder_fd, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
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

bool still_under(const output_file& out, const std::string& name) {
  struct stat found {};
  return fstatat(out.folder_fd, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(found, out.identity);
}

// The file system writes a file renamed over an existing one out at the
// rename (ext4's auto_da_alloc): started now, that writing is under way
// before the output has a hidden name, so that the time under it, the only
// moment a SIGKILL can leave a complete hidden file, stays short.
void start_writeback(const output_file& out) {
  sync_file_range(out.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Held open across the rename, the earlier output loses its last name there
// but is freed only when this closes, once the new one is in place: freeing
// a large file's blocks is otherwise the longest part of a rename over it.
class earlier_output_held {
 public:
  explicit earlier_output_held(const output_file& out)
      : fd_(openat(out.folder_fd, out.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)) {}
  ~earlier_output_held() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  earlier_output_held(const earlier_output_held&) = delete;
  earlier_output_held& operator=(const earlier_output_held&) = delete;

 private:
  int fd_;
};

bool close_output(output_file& out, std::string& why) {
  return close(std::exchange(out.fd, -1)) == 0 || fail_with_errno(why);
}

bool appeared(std::string& why) {
  return fail_with(why, "appeared during the run");
}

enum class placement { done, failed, name_taken };

placement failed_with_errno(std::string& why) {
  fail_with_errno(why);
  return placement::failed;
}

// An unnamed output linked straight to its free name: it never has a hidden
// name, so no kill at any moment leaves one.
placement link_to_free_name(output_file& out, std::string& why) {
  {
    const run_signals_held held;
    if (!link_unnamed(out, out.name)) {
      return errno == EEXIST ? placement::name_taken : failed_with_errno(why);
    }
    release_output();
  }
  if (close_output(out, why)) {
    return placement::done;
  }
  if (still_under(out, out.name)) {
    unlinkat(out.folder_fd, out.name.c_str(), 0);  // never a name on what may be short
  }
  return placement::failed;
}

// Onto a name that was free, without replacing what came meanwhile. Where
// the file system has no RENAME_NOREPLACE (network file systems), a link
// does the same; where it has no links either, the name is looked at just
// before a plain rename.
placement rename_onto_free_name(output_file& out, std::string& why) {
  const char* const temp = out.temp_name.c_str();
  const char* const name = out.name.c_str();
  if (renameat2(out.folder_fd, temp, out.folder_fd, name, RENAME_NOREPLACE) == 0) {
    return placement::done;
  }
  if (errno == EEXIST) {
    return placement::name_taken;
  }
  if (errno != EINVAL) {
    return failed_with_errno(why);
  }
  if (linkat(out.folder_fd, temp, out.folder_fd, name, 0) == 0) {
    unlinkat(out.folder_fd, temp, 0);
    return placement::done;
  }
  if (errno == EEXIST) {
    return placement::name_taken;
  }
  struct stat found {};
  if (fstatat(out.folder_fd, name, &found, AT_SYMLINK_NOFOLLOW) == 0) {
    return placement::name_taken;
  }
  return renameat(out.folder_fd, temp, out.folder_fd, name) == 0 ? placement::done
                                                                 : failed_with_errno(why);
}

// One rename of the hidden file: onto a free name without replacing what
// came meanwhile, unless it may be replaced; onto a taken name once what
// stands there is checked as an earlier output would be. No name swap and
// no removal by hand: on ext4 a rename onto an existing file writes the new
// one out first, so a power loss leaves the earlier output or the new one.
bool rename_hidden(output_file& out, const struct stat& input, std::string& why) {
  if (out.name_was_free) {
    const placement placed = rename_onto_free_name(out, why);
    if (placed != placement::name_taken) {
      return placed == placement::done;
    }
    if (!out.replaces_newcomer) {
      return appeared(why);
    }
  }
  if (!check_output_name(out, input, why)) {
    return false;
  }
  return renameat(out.folder_fd, out.temp_name.c_str(), out.folder_fd, out.name.c_str()) == 0 ||
         fail_with_errno(why);
}

}  // namespace

bool check_output_name(output_file& out, const struct stat& input, std::string& why) {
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

bool create_output(output_file& out, const std::string& shown_name, const struct stat& input,
                   std::string& why) {
  guard_output(out.folder_fd, shown_name);
  out.fd = create_file(out, why);
  if (out.fd < 0) {
    release_output();
    return false;
  }
  give_access(out.fd, input);
  return true;
}

bool put_output_in_place(output_file& out, const struct stat& input, std::string& why) {
  if (out.temp_name.empty() && out.name_was_free) {
    const placement placed = link_to_free_name(out, why);
    if (placed != placement::name_taken) {
      return placed == placement::done;
    }
    if (!out.replaces_newcomer) {
      return appeared(why);
    }
    out.name_was_free = false;  // replaced as an earlier output would be
  }
  std::optional<earlier_output_held> earlier;
  if (!out.name_was_free) {
    start_writeback(out);
    earlier.emplace(out);
  }
  if (out.temp_name.empty() && !give_hidden_name(out, why)) {
    return false;
  }
  if (!close_output(out, why)) {
    return false;
  }
  const run_signals_held held;
  if (!still_under(out, out.temp_name)) {
    release_output();
    return fail_with(why, "its temporary file " + out.temp_name + " was replaced during the run");
  }
  if (!rename_hidden(out, input, why)) {
    return false;
  }
  release_output();
  return true;
}

}  // namespace common
