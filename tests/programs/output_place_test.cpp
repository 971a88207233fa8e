// Where the output goes and who may read it, against users who share the
// folders: a folder swapped mid-run, a temporary file replaced, the input's
// group, a folder's default ACL, names a rename could not replace, the
// longest paths, and what a kill leaves on each kind of file system.
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "programs.hpp"

namespace quv_test {
namespace {

constexpr uid_t nobody = 65534;

class output_place : public testing::TestWithParam<const program*> {
 protected:
  const program& p() const { return *GetParam(); }

  // Starts a run on `name` in `folder` and waits for the pause, or for a
  // file that could not be opened where `refused`.
  std::unique_ptr<console_session> start(const std::string& folder, const std::string& name,
                                         const launch_options& options = {},
                                         bool refused = false) const {
    auto session = launch(p(), folder, options);
    session->send_input(name + "\n");
    EXPECT_EQ(session->wait_for_any({"Press <enter> to continue", "Could not open"}),
              refused ? 1 : 0)
        << session->transcript() << session->errors();
    return session;
  }

  // Answers the pause and, for a keyed program, accepts a null key.
  void go_on(console_session& session) const {
    session.send_input("\n");
    if (p().keyed) {
      EXPECT_TRUE(accept_null_key(session)) << session.transcript();
    }
  }

  std::string reason(const std::string& name, const std::string& why) const {
    return p().name + ": " + name + ": " + why + "\n";
  }

  scratch_dir dir;
};

// The typed path leads through a folder that is swapped for a link to
// another folder once the output exists: the run writes, renames and cleans
// up only in the folder it opened, and the other folder is not touched.
TEST_P(output_place, a_folder_swapped_for_a_link_mid_run_changes_nothing) {
  const bytes input = random_bytes(5000, 51);
  const bytes earlier = random_bytes(300, 52);
  const bytes decoy = random_bytes(200, 53);
  const struct {
    bool named;
    bool completes;  // or a signal ends it
  } cases[] = {{false, true}, {true, true}, {false, false}, {true, false}};
  int round = 0;
  for (const auto& c : cases) {
    const std::string run = dir.file("run" + std::to_string(round++));
    ASSERT_EQ(::mkdir(run.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((run + "/a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((run + "/other").c_str(), 0755), 0);
    write_file(run + "/a/f", input);
    write_file(run + "/a/f.quv", earlier);
    write_file(run + "/other/f.quv", decoy);
    const auto session = start(run, "a/f", {.named_output = c.named});
    ASSERT_EQ(::rename((run + "/a").c_str(), (run + "/moved").c_str()), 0);
    ASSERT_EQ(::symlink("other", (run + "/a").c_str()), 0);
    if (c.completes) {
      go_on(*session);
      EXPECT_TRUE(exited_with(session->wait_exit(), 0)) << session->transcript();
      EXPECT_EQ(read_file(run + "/moved/f.quv"), encode(p(), input)) << c.named;
    } else {
      session->send_signal(SIGTERM);
      EXPECT_TRUE(killed_by(session->wait_exit(), SIGTERM));
      EXPECT_EQ(read_file(run + "/moved/f.quv"), earlier) << c.named;
    }
    EXPECT_EQ(folder_names(run + "/moved"), (std::vector<std::string>{"f", "f.quv"})) << c.named;
    EXPECT_EQ(folder_names(run + "/other"), std::vector<std::string>{"f.quv"}) << c.named;
    EXPECT_EQ(read_file(run + "/other/f.quv"), decoy) << c.named;
  }
}

// Where renames cannot refuse to replace (a network file system), a named
// output takes a free name by a link and drops its hidden name; a file put
// at the name meanwhile is replaced, as an earlier output would be.
TEST_P(output_place, a_free_name_is_taken_without_noreplace_renames) {
  const bytes input = random_bytes(4000, 67);
  write_file(dir.file("f"), input);
  for (const bool newcomer : {false, true}) {
    SCOPED_TRACE(newcomer ? "a file put at the name" : "the name left free");
    const auto session = start(dir.path(), "f", {.named_output = true, .plain_renames = true});
    if (newcomer) {
      write_file(dir.file("f.quv"), random_bytes(100, 68));
    }
    go_on(*session);
    EXPECT_TRUE(exited_with(session->wait_exit(), 0)) << session->transcript() << session->errors();
    EXPECT_EQ(read_file(dir.file("f.quv")), encode(p(), input));
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f", "f.quv"}));
    ASSERT_EQ(::unlink(dir.file("f.quv").c_str()), 0);
  }
}

// Where the output has a name from the start, whatever is put under that
// name is never taken for it: the run fails and leaves both names alone.
TEST_P(output_place, a_temporary_file_replaced_mid_run_fails_the_run_and_stays) {
  const bytes earlier = random_bytes(300, 54);
  const bytes planted = random_bytes(400, 55);
  write_file(dir.file("f"), random_bytes(5000, 56));
  write_file(dir.file("f.quv"), earlier);
  const auto session = start(dir.path(), "f", {.named_output = true});
  const std::vector<std::string> temps = temp_outputs(dir, "f.quv");
  ASSERT_EQ(temps.size(), 1U);
  write_file(dir.file("planted"), planted);
  ASSERT_EQ(::rename(dir.file("planted").c_str(), dir.file(temps[0]).c_str()), 0);
  go_on(*session);
  EXPECT_TRUE(exited_with(session->wait_exit(), 1));
  EXPECT_TRUE(session->transcript().ends_with("Could not write output file f.quv"))
      << session->transcript();
  EXPECT_EQ(session->errors(),
            reason("f.quv", "its temporary file " + temps[0] + " was replaced during the run"));
  EXPECT_EQ(read_file(dir.file(temps[0])), planted);
  EXPECT_EQ(read_file(dir.file("f.quv")), earlier);
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{temps[0], "f", "f.quv"}));
}

// Nobody outside the input's readers can read the output: it takes the
// input's group where the user may give it, and otherwise keeps no group or
// other bits. A setgid folder's group is not left on it either.
TEST_P(output_place, the_output_has_the_input_group_or_no_group_access) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can run the program as \"nobody\" in a group of its choosing";
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  if (!can_run_unprivileged(p().path, dir.path())) {
    GTEST_SKIP() << "the program cannot be run as \"nobody\" from where it is built";
  }
  constexpr gid_t users = console_session::supplementary_group;
  constexpr gid_t nogroup = 65534;
  ASSERT_EQ(::mkdir(dir.file("setgid").c_str(), 0777), 0);
  ASSERT_EQ(::chown(dir.file("setgid").c_str(), 0, users), 0);
  ASSERT_EQ(::chmod(dir.file("setgid").c_str(), 02777), 0);
  const struct {
    const char* what;
    std::string name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    console_session::user who;
    gid_t output_group;
    mode_t output_mode;
  } cases[] = {
      {"a supplementary group of the user", "in_group", 0, users, 0640,
       console_session::user::unprivileged_in_supplementary_group, users, 0640},
      {"a group the user is not in", "not_in_group", 0, users, 0644,
       console_session::user::unprivileged, nogroup, 0600},
      {"the user's own group in a setgid folder of another", "setgid/own", nobody, nogroup, 0640,
       console_session::user::unprivileged, nogroup, 0640},
  };
  for (const auto& c : cases) {
    const bytes input = random_bytes(2000, 57);
    const std::string path = dir.file(c.name);
    write_file(path, input);
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const auto session = start(dir.path(), c.name, {.who = c.who});
    go_on(*session);
    EXPECT_TRUE(exited_with(session->wait_exit(), 0))
        << c.what << ": " << session->transcript() << session->errors();
    struct stat info {};
    ASSERT_EQ(::lstat((path + ".quv").c_str(), &info), 0) << c.what;
    EXPECT_EQ(info.st_uid, nobody) << c.what;
    EXPECT_EQ(info.st_gid, c.output_group) << c.what;
    EXPECT_EQ(info.st_mode & 07777, c.output_mode) << c.what;
    EXPECT_EQ(read_file(path + ".quv"), encode(p(), input)) << c.what;
  }
}

// A POSIX access list as the kernel stores it: a version, then entries of
// tag, permissions and id, in the order of their tags.
bytes acl_value(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  bytes value;
  const auto put = [&value](std::uint32_t number, int size) {
    for (int k = 0; k < size; ++k) {
      value.push_back(static_cast<std::uint8_t>(number >> (8 * k)));
    }
  };
  put(2, 4);
  for (const auto& [tag, permissions, id] : entries) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return value;
}

// Whether "nobody" may open `path` for reading.
bool nobody_can_read(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    const bool dropped = setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
    _exit(dropped && ::open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return exited_with(status, 0);
}

// A folder whose default ACL lets "nobody" read what is made in it: the
// output takes the input's access, not the folder's.
TEST_P(output_place, a_default_acl_of_the_folder_adds_no_reader) {
  const std::string shared = dir.file("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  constexpr std::uint32_t any = 0xFFFFFFFF;
  const bytes lets_nobody_read = acl_value({
      {0x01, 7, any},     // the owner: rwx
      {0x02, 4, nobody},  // "nobody": r
      {0x04, 5, any},     // the group: r-x
      {0x10, 7, any},     // the mask: rwx
      {0x20, 5, any},     // others: r-x
  });
  if (::setxattr(shared.c_str(), "system.posix_acl_default", lets_nobody_read.data(),
                 lets_nobody_read.size(), 0) != 0) {
    GTEST_SKIP() << "no ACLs on the file system of " << shared << ": " << std::strerror(errno);
  }
  const bytes input = random_bytes(1000, 58);
  write_file(shared + "/f", input);
  ASSERT_EQ(::chmod((shared + "/f").c_str(), 0640), 0);
  const auto session = start(dir.path(), "shared/f");
  go_on(*session);
  EXPECT_TRUE(exited_with(session->wait_exit(), 0)) << session->transcript();
  const std::string output = shared + "/f.quv";
  EXPECT_EQ(read_file(output), encode(p(), input));
  EXPECT_EQ(file_mode(output), 0640U);
  EXPECT_LT(::getxattr(output.c_str(), "system.posix_acl_access", nullptr, 0), 0)
      << "an access list was left on the output";
  if (geteuid() == 0) {
    EXPECT_FALSE(nobody_can_read(output));
  }
}

// Another user's file or link in a sticky folder cannot be renamed over,
// even where it may be written: refused before anything is made.
TEST_P(output_place, another_users_name_in_a_sticky_folder_is_refused_at_the_start) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can run the program as \"nobody\" beside another user's files";
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  if (!can_run_unprivileged(p().path, dir.path())) {
    GTEST_SKIP() << "the program cannot be run as \"nobody\" from where it is built";
  }
  const bytes held = random_bytes(100, 59);
  for (const std::string name : {"f", "g"}) {
    write_file(dir.file(name), random_bytes(100, 60));
    ASSERT_EQ(::chown(dir.file(name).c_str(), nobody, nobody), 0);
  }
  write_file(dir.file("f.quv"), held);
  ASSERT_EQ(::chmod(dir.file("f.quv").c_str(), 0666), 0);
  ASSERT_EQ(::symlink("f.quv", dir.file("g.quv").c_str()), 0);
  const struct {
    std::string name;
    std::string why;
  } cases[] = {
      {"f", "another user's file in a sticky folder"},
      {"g", "another user's link in a sticky folder"},
  };
  for (const auto& c : cases) {
    const auto session =
        start(dir.path(), c.name, {.who = console_session::user::unprivileged}, true);
    session->send_input("\n");
    EXPECT_TRUE(exited_with(session->wait_exit(), 1)) << c.name;
    EXPECT_EQ(session->transcript(),
              std::string(name_prompt) + "Could not open output file " + c.name + ".quv");
    EXPECT_EQ(session->errors(), reason(c.name + ".quv", c.why));
  }
  EXPECT_EQ(read_file(dir.file("f.quv")), held);
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f", "f.quv", "g", "g.quv"}));
}

// Sets (or clears, with 0) the file's inode flags; false where they cannot be set.
bool set_inode_flags(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

TEST_P(output_place, an_append_only_or_immutable_output_is_refused_at_the_start) {
  const struct {
    std::string name;
    int flag;
    std::string why;
  } cases[] = {
      {"append", FS_APPEND_FL, "is append-only"},
      {"fixed", FS_IMMUTABLE_FL, "is immutable"},
  };
  const bytes held = random_bytes(100, 61);
  for (const auto& c : cases) {
    write_file(dir.file(c.name), random_bytes(100, 62));
    write_file(dir.file(c.name + ".quv"), held);
    if (!set_inode_flags(dir.file(c.name + ".quv"), c.flag)) {
      GTEST_SKIP() << "cannot make a file " << c.why << " here: " << std::strerror(errno);
    }
    const auto session = start(dir.path(), c.name, {}, true);
    session->send_input("\n");
    EXPECT_TRUE(exited_with(session->wait_exit(), 1)) << c.name;
    EXPECT_EQ(session->transcript(),
              std::string(name_prompt) + "Could not open output file " + c.name + ".quv");
    EXPECT_EQ(session->errors(), reason(c.name + ".quv", c.why));
    EXPECT_TRUE(set_inode_flags(dir.file(c.name + ".quv"), 0));
    EXPECT_EQ(read_file(dir.file(c.name + ".quv")), held);
  }
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{"append", "append.quv", "fixed", "fixed.quv"}));
}

// NAME.quv as long as a path may be (4,095 bytes and the terminating zero):
// the temporary file is one component in the output's folder, not a longer
// path. Made and removed folder by folder: the full path from / is too long
// for a path-based call.
TEST_P(output_place, an_output_path_of_4095_bytes_works) {
  const std::string folder(250, 'd');
  constexpr int depth = 16;
  const std::string file(4091 - depth * (folder.size() + 1), 'f');
  std::string typed;
  std::vector<int> levels{::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  for (int k = 0; k < depth; ++k) {
    ASSERT_EQ(::mkdirat(levels.back(), folder.c_str(), 0755), 0);
    levels.push_back(::openat(levels.back(), folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(levels.back(), 0);
    typed += folder + "/";
  }
  typed += file;
  ASSERT_EQ(typed.size() + 4, 4095U);
  const bytes input = random_bytes(3000, 63);
  const int in = ::openat(levels.back(), file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in);
  const auto session = start(dir.path(), typed);
  go_on(*session);
  EXPECT_TRUE(exited_with(session->wait_exit(), 0)) << session->errors();
  const int out = ::openat(levels.back(), (file + ".quv").c_str(), O_RDONLY | O_CLOEXEC);
  bytes output(input.size() * 3);
  const ssize_t got = out >= 0 ? ::read(out, output.data(), output.size()) : -1;
  output.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  ::close(out);
  EXPECT_EQ(output, encode(p(), input));
  ::unlinkat(levels.back(), file.c_str(), 0);
  ::unlinkat(levels.back(), (file + ".quv").c_str(), 0);
  for (int k = depth; k > 0; --k) {
    ::close(levels[static_cast<std::size_t>(k)]);
    ::unlinkat(levels[static_cast<std::size_t>(k) - 1], folder.c_str(), AT_REMOVEDIR);
  }
  ::close(levels[0]);
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

// A folder of this machine on a file system of the kind `magic` where a
// test may write, if there is one.
std::optional<std::string> folder_on(long magic) {
  std::vector<std::string> candidates;
  if (const char* tmp = std::getenv("TMPDIR")) {
    candidates.emplace_back(tmp);
  }
  for (const char* folder : {"/tmp", "/var/tmp", "/dev/shm", "/run/shm"}) {
    candidates.emplace_back(folder);
  }
  candidates.push_back(std::filesystem::current_path().string());
  for (const auto& folder : candidates) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) == 0 && info.f_type == magic &&
        ::access(folder.c_str(), W_OK) == 0) {
      return folder;
    }
  }
  return std::nullopt;
}

// SIGKILL cannot be caught: where the output starts without a name there is
// nothing to leave, and elsewhere at most the hidden file is left.
TEST_P(output_place, a_sigkill_while_coding_leaves_no_file_where_files_start_unnamed) {
  constexpr long ext4 = 0xEF53;
  constexpr long tmpfs = 0x01021994;
  const struct {
    const char* kind;
    long magic;
  } kinds[] = {{"ext4", ext4}, {"tmpfs", tmpfs}};
  int tried = 0;
  for (const auto& kind : kinds) {
    const std::optional<std::string> base = folder_on(kind.magic);
    if (!base) {
      std::cout << "no writable " << kind.kind << " folder here: " << kind.kind << " skipped\n";
      continue;
    }
    ++tried;
    const scratch_dir here(*base);
    const bytes earlier = random_bytes(300, 64);
    write_sparse_file(here.file("f"), off_t{64} << 30);
    for (const bool named : {false, true}) {
      write_file(here.file("f.quv"), earlier);
      const auto session = start(here.path(), "f", {.named_output = named});
      go_on(*session);
      ASSERT_TRUE(wait_for_coding(*session)) << kind.kind;
      session->send_signal(SIGKILL);
      EXPECT_TRUE(killed_by(session->wait_exit(), SIGKILL));
      const std::vector<std::string> left = temp_outputs(here.path(), "f.quv");
      EXPECT_LE(left.size(), named ? 1U : 0U) << kind.kind << (named ? ", named" : "");
      for (const auto& name : left) {
        ::remove(here.file(name).c_str());
      }
      EXPECT_EQ(read_file(here.file("f.quv")), earlier);
      EXPECT_EQ(folder_names(here.path()), (std::vector<std::string>{"f", "f.quv"}));
    }
  }
  if (tried == 0) {
    GTEST_SKIP() << "no writable ext4 or tmpfs folder here";
  }
}

INSTANTIATE_TEST_SUITE_P(programs, output_place,
                         testing::Values(&digitweave_program(), &phicode_program(),
                                         &homosub_program()),
                         test_name_of_program());

// A signal sent by kill at the very moment each step on the output's names
// returns (the file made, its name given, the rename done). A fault signal
// is caught: the run ends by it and leaves the earlier output or, once the
// output is in place, the new one, and never a hidden file. SIGKILL is not:
// linked straight to a free name, the output is whole and in place; given a
// hidden name to replace an earlier output, it is left whole under that name
// beside the earlier one, as the manual says of that window. The steps are
// the shared front end's; the unkeyed program needs no keystrokes while it
// is traced.
TEST(output_moments, a_signal_sent_at_each_step_on_the_names) {
  const program& p = digitweave_program();
  using enum syscall_moment;
  const struct {
    const char* what;
    bool named;
    bool earlier;  // an earlier output stands at the name
    syscall_moment moment;
    int sig;
    bool in_place;     // the name then holds the new output
    bool hidden_left;  // and a complete hidden output stands beside it
  } cases[] = {
      {"unnamed, made", false, true, create, SIGSEGV, false, false},
      {"unnamed, given its hidden name", false, true, link, SIGSEGV, false, false},
      {"unnamed, renamed", false, true, rename, SIGSEGV, true, false},
      {"named, made", true, true, create, SIGSEGV, false, false},
      {"named, renamed", true, true, rename, SIGSEGV, true, false},
      {"unnamed, linked to its free name", false, false, link, SIGKILL, true, false},
      {"unnamed, given its hidden name", false, true, link, SIGKILL, false, true},
      {"unnamed, renamed", false, true, rename, SIGKILL, true, false},
      {"named, renamed onto its free name", true, false, rename, SIGKILL, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.sig == SIGKILL ? ", SIGKILL" : ", SIGSEGV"));
    const scratch_dir dir;
    const bytes input = random_bytes(3000, 65);
    const bytes earlier = random_bytes(300, 66);
    write_file(dir.file("f"), input);
    if (c.earlier) {
      write_file(dir.file("f.quv"), earlier);
    }
    const auto session = launch(p, dir.path(), {.named_output = c.named, .traced = true});
    session->send_input("f\n\n");
    if (!signal_at_syscall(*session, c.moment, c.sig)) {
      const int status = session->wait_exit();
      if (exited_with(status, 126)) {
        GTEST_SKIP() << "the program cannot be traced here: " << session->errors();
      }
      ADD_FAILURE() << "the moment never came; status " << status;
      continue;
    }
    EXPECT_TRUE(killed_by(session->wait_exit(), c.sig));
    EXPECT_EQ(session->transcript().find(complete), std::string::npos);
    std::vector<std::string> names{"f"};
    if (c.in_place || c.earlier) {
      names.emplace_back("f.quv");
      EXPECT_EQ(read_file(dir.file("f.quv")), c.in_place ? encode(p, input) : earlier);
    }
    const std::vector<std::string> hidden = temp_outputs(dir, "f.quv");
    ASSERT_EQ(hidden.size(), c.hidden_left ? 1U : 0U);
    if (c.hidden_left) {
      EXPECT_EQ(read_file(dir.file(hidden[0])), encode(p, input));
      names.insert(names.begin(), hidden[0]);
    }
    EXPECT_EQ(folder_names(dir.path()), names);
  }
}

}  // namespace
}  // namespace quv_test
