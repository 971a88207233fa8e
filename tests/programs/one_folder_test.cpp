// The run's one folder, against another user who shares the folders: the
// folder of the typed name is opened once and everything later goes through
// it, whatever is swapped on the path; a symbolic link as the input is
// followed only where the user or root made it; and a decoder never replaces
// a name that was free when it started.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <stop_token>
#include <thread>

#include "decoders.hpp"
#include "homosub/substitution.hpp"

namespace quv_test {
namespace {

constexpr uid_t nobody = 65534;

// What a decoder gives back of its encoder's output of `input` under a null
// key: all of it, but for the bytes homosub drops.
bytes decoded(const decoder& d, const bytes& input) {
  if (d.encoder != &homosub_program()) {
    return input;
  }
  bytes kept;
  for (const std::uint8_t byte : input) {
    if (homosub::substitution_table[byte].kind != homosub::entry_kind::dropped) {
      kept.push_back(byte);
    }
  }
  return kept;
}

// Replaces the folder `path` by a symbolic link to `target`; the folder
// itself goes to `moved`.
void swap_for_link(const std::string& path, const std::string& moved, const std::string& target) {
  ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
}

class decoder_folder : public testing::TestWithParam<const decoder*> {
 protected:
  const decoder& d() const { return *GetParam(); }

  // Answers the pause and, for a keyed decoder, accepts a null key.
  void go_on(console_session& session) const {
    ASSERT_TRUE(session.wait_for("Press <enter> to continue")) << session.transcript();
    session.send_input("\n");
    if (d().encoder->keyed) {
      EXPECT_TRUE(type_key(session, {})) << session.transcript();
    }
  }

  scratch_dir dir;
};

// The user is asked about a/f while a/ is swapped for a link to another
// folder that holds an f too: the answer replaces the f beside a/f.quv,
// in the folder the run opened, and the other f is never touched.
TEST_P(decoder_folder, a_folder_swapped_at_the_question_changes_nothing) {
  const bytes input = random_bytes(2000, 81);
  const bytes victim = random_bytes(500, 82);
  ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("other").c_str(), 0755), 0);
  write_file(dir.file("a/f.quv"), encode(*d().encoder, input));
  write_file(dir.file("a/f"), random_bytes(300, 83));
  write_file(dir.file("other/f"), victim);
  console_session session(d().path, dir.path());
  session.send_input("a/f.quv\n");
  ASSERT_TRUE(session.wait_for("a/f exists. Replace it? (Y/N) \n")) << session.transcript();
  swap_for_link(dir.file("a"), dir.file("moved"), "other");
  session.type("Y");
  go_on(session);
  EXPECT_TRUE(exited_with(session.wait_exit(), 0)) << session.transcript() << session.errors();
  EXPECT_EQ(read_file(dir.file("moved/f")), decoded(d(), input));
  EXPECT_EQ(read_file(dir.file("other/f")), victim);
  EXPECT_EQ(folder_names(dir.file("other")), std::vector<std::string>{"f"});
  EXPECT_EQ(folder_names(dir.file("moved")), (std::vector<std::string>{"f", "f.quv"}));
}

// Nobody was asked about a name that was free at the start: a file that
// takes it during the run is left as it is and the run fails, whether the
// output had a name of its own or not, and where renames cannot refuse to
// replace. Its encoder, whose earlier output is replaced by rule, replaces
// such a file.
TEST_P(decoder_folder, a_name_that_appears_during_the_run_is_left_and_the_run_fails) {
  const bytes input = random_bytes(2000, 84);
  const bytes newcomer = random_bytes(400, 85);
  write_file(dir.file("f.quv"), encode(*d().encoder, input));
  const struct {
    const char* what;
    launch_options options;
  } cases[] = {
      {"unnamed output", {}},
      {"named output", {.named_output = true}},
      {"named output, plain renames", {.named_output = true, .plain_renames = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto session = launch(d().path, dir.path(), c.options);
    session->send_input("f.quv\n");
    ASSERT_TRUE(session->wait_for("Press <enter> to continue")) << session->transcript();
    write_file(dir.file("f"), newcomer);
    session->send_input("\n");
    if (d().encoder->keyed) {
      EXPECT_TRUE(type_key(*session, {})) << session->transcript();
    }
    const run_result run = split_told(session->wait_exit(), *session);
    EXPECT_TRUE(exited_with(run.status, 1)) << run.console;
    EXPECT_TRUE(run.console.ends_with("Could not write output file f")) << run.console;
    EXPECT_EQ(run.told, std::vector<std::string>{d().name + ": f: appeared during the run\n"});
    EXPECT_EQ(read_file(dir.file("f")), newcomer);
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f", "f.quv"}));
    ASSERT_EQ(::unlink(dir.file("f").c_str()), 0);
  }
  const program& encoder = *d().encoder;
  write_file(dir.file("g"), input);
  const auto session = launch(encoder, dir.path());
  session->send_input("g\n");
  ASSERT_TRUE(session->wait_for("Press <enter> to continue")) << session->transcript();
  write_file(dir.file("g.quv"), newcomer);
  session->send_input("\n");
  if (encoder.keyed) {
    EXPECT_TRUE(accept_null_key(*session)) << session->transcript();
  }
  EXPECT_TRUE(exited_with(session->wait_exit(), 0)) << session->transcript();
  EXPECT_EQ(read_file(dir.file("g.quv")), encode(encoder, input));
}

INSTANTIATE_TEST_SUITE_P(decoders, decoder_folder,
                         testing::Values(&undigitweave(), &unphicode(), &unhomosub()),
                         test_name_of_program());

// The encoders' input, output and folder, as one program of the three
// shows them: the steps are the shared front end's.
const program& encoder() {
  return digitweave_program();
}

// The folder is swapped for a link to another at the moment the input is
// open (the program stopped there by its tracer): the output goes beside
// the input that was opened, and the other folder's files stay as they were.
TEST(encoder_folder, a_folder_swapped_as_the_input_opens_changes_nothing) {
  const scratch_dir dir;
  const bytes input = random_bytes(3000, 86);
  const bytes victim = random_bytes(500, 87);
  const bytes other_input = random_bytes(700, 88);
  ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("other").c_str(), 0755), 0);
  write_file(dir.file("a/f"), input);
  write_file(dir.file("other/f"), other_input);
  write_file(dir.file("other/f.quv"), victim);
  const auto session = launch(encoder(), dir.path(), {.traced = true});
  session->send_input("a/f\n\n");
  const bool swapped = act_at_syscall(*session, syscall_moment::open_input, [&dir] {
    swap_for_link(dir.file("a"), dir.file("moved"), "other");
  });
  if (!swapped) {
    const int status = session->wait_exit();
    if (exited_with(status, 126)) {
      GTEST_SKIP() << "the program cannot be traced here: " << session->errors();
    }
    FAIL() << "the input was never opened; status " << status;
  }
  EXPECT_TRUE(exited_with(session->wait_exit(), 0)) << session->transcript() << session->errors();
  EXPECT_EQ(read_file(dir.file("moved/f.quv")), encode(encoder(), input));
  EXPECT_EQ(read_file(dir.file("other/f.quv")), victim);
  EXPECT_EQ(folder_names(dir.file("other")), (std::vector<std::string>{"f", "f.quv"}));
}

// Another user's loop keeps swapping the typed folder with a link to a
// folder of theirs that holds an f.quv and no f, while run after run starts:
// a run either finds the input in the real folder and writes beside it, or
// finds none; the other folder's f.quv is never written. Bounded in time.
TEST(encoder_folder, a_folder_swapped_in_a_loop_never_steers_the_output) {
  using namespace std::chrono_literals;
  const scratch_dir dir;
  const bytes input = random_bytes(2000, 89);
  const bytes victim = random_bytes(500, 90);
  ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("other").c_str(), 0755), 0);
  write_file(dir.file("a/f"), input);
  write_file(dir.file("other/f.quv"), victim);
  ASSERT_EQ(::symlink("other", dir.file("b").c_str()), 0);
  const int real = ::open(dir.file("a").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int top = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(real, 0);
  if (::renameat2(top, "a", top, "b", RENAME_EXCHANGE) != 0) {
    GTEST_SKIP() << "no exchanging rename here: " << std::strerror(errno);
  }
  // Stopped and joined however the test ends.
  std::jthread swapper([top](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      ::renameat2(top, "a", top, "b", RENAME_EXCHANGE);
    }
  });
  const std::string real_output = "/proc/self/fd/" + std::to_string(real) + "/f.quv";
  int written = 0;
  int refused = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (int run = 0; run < 300 && std::chrono::steady_clock::now() < deadline; ++run) {
    const auto session = launch(encoder(), dir.path());
    session->send_input("a/f\n\n");
    const int status = session->wait_exit();
    if (exited_with(status, 0)) {
      ++written;
      ASSERT_TRUE(file_exists(real_output)) << "run " << run << " wrote its output elsewhere";
      ASSERT_EQ(read_file(real_output), encode(encoder(), input)) << "run " << run;
      ASSERT_EQ(::unlink(real_output.c_str()), 0);
    } else {
      ++refused;
      EXPECT_TRUE(session->transcript().ends_with("Could not open input file a/f"))
          << "run " << run << ": " << session->transcript();
    }
    ASSERT_EQ(read_file(dir.file("other/f.quv")), victim)
        << "run " << run << ": " << written << " written, " << refused << " refused";
  }
  swapper.request_stop();
  swapper.join();
  EXPECT_EQ(folder_names(dir.file("other")), std::vector<std::string>{"f.quv"});
  std::cout << written << " runs wrote beside the input, " << refused << " found no input\n";
  ::close(real);
  ::close(top);
}

// A symbolic link typed as the input, made by whom and followed by whom.
// Another user's link could lead root to a file that user may not read, with
// the output, of that file's mode, landing beside the link; so it is
// refused. The user's own links and root's are followed, and a link in the
// folder part of the name is resolved once, as the folder is opened.
TEST(input_link, only_the_users_own_or_roots_link_is_followed) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can make links of other users";
  }
  const scratch_dir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  if (!can_run_unprivileged(encoder().path, dir.path())) {
    GTEST_SKIP() << "the program cannot be run as \"nobody\" from where it is built";
  }
  constexpr uid_t daemon = 1;
  using user = console_session::user;
  const bytes secret = random_bytes(900, 91);
  const bytes open_to_all = random_bytes(800, 92);
  ASSERT_EQ(::mkdir(dir.file("vault").c_str(), 0700), 0);
  write_file(dir.file("vault/secret"), secret);
  ASSERT_EQ(::chmod(dir.file("vault/secret").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(dir.file("public").c_str(), 0777), 0);
  write_file(dir.file("public/target"), open_to_all);
  ASSERT_EQ(::chmod(dir.file("public/target").c_str(), 0644), 0);
  const struct {
    const char* what;
    std::string link;  // made in the scratch folder, owned by `owner`
    std::string points_to;
    uid_t owner;
    user who;
    std::string typed;
    std::string output;  // where the output lands; empty: refused
    const bytes& coded;
  } cases[] = {
      {"another user's link, run by root", "l1", "vault/secret", nobody, user::same, "l1", "",
       secret},
      {"root's own link, run by root", "l2", "vault/secret", 0, user::same, "l2", "l2.quv", secret},
      {"the user's own link", "l3", "public/target", nobody, user::unprivileged, "l3", "l3.quv",
       open_to_all},
      {"root's link, run by another user", "l4", "public/target", 0, user::unprivileged, "l4",
       "l4.quv", open_to_all},
      {"a third user's link", "l5", "public/target", daemon, user::unprivileged, "l5", "",
       open_to_all},
      {"another user's link to a folder on the path", "via", "public", nobody, user::same,
       "via/target", "public/target.quv", open_to_all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::symlink(c.points_to.c_str(), dir.file(c.link).c_str()), 0);
    ASSERT_EQ(::lchown(dir.file(c.link).c_str(), c.owner, c.owner), 0);
    const std::vector<std::string> before = folder_names(dir.path());
    const auto session = launch(encoder(), dir.path(), {.who = c.who});
    session->send_input(c.typed + "\n\n");
    const int status = session->wait_exit();
    if (c.output.empty()) {
      EXPECT_TRUE(exited_with(status, 1));
      EXPECT_EQ(session->transcript(),
                std::string(name_prompt) + "Could not open input file " + c.typed);
      EXPECT_EQ(session->errors(),
                encoder().name + ": " + c.typed + ": is another user's symbolic link\n");
      EXPECT_EQ(folder_names(dir.path()), before);
    } else {
      EXPECT_TRUE(exited_with(status, 0)) << session->transcript() << session->errors();
      EXPECT_EQ(read_file(dir.file(c.output)), encode(encoder(), c.coded));
    }
  }
  EXPECT_EQ(folder_names(dir.file("vault")), std::vector<std::string>{"secret"});
  EXPECT_EQ(read_file(dir.file("vault/secret")), secret);
}

}  // namespace
}  // namespace quv_test
