// Inputs past 2 GiB and 4 GiB, where 32-bit counts would wrap: a sparse
// 5 GiB file through each program, its output's length and last bytes
// checked against the coder run over the same zeros in memory.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "digitweave/weave_layout.hpp"
#include "programs.hpp"

namespace quv_test {
namespace {

constexpr std::uint64_t input_size = std::uint64_t{5} << 30;
constexpr std::size_t tail_size = 1 << 16;

// The last tail_size bytes that the coder gives for input_size zero bytes,
// and the length of all it gives.
std::pair<bytes, std::uint64_t> coder_tail(const program& p) {
  const auto coder = p.make_coder(make_key("abcdefg"));
  const bytes zeros(std::size_t{1} << 20);
  bytes out(coder->code_bound(zeros.size()) + coder->close_bound());
  bytes tail;
  std::uint64_t length = 0;
  const auto keep = [&](std::size_t n) {
    length += n;
    tail.insert(tail.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    if (tail.size() > 2 * tail_size) {
      tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(tail_size));
    }
  };
  for (std::uint64_t done = 0; done < input_size; done += zeros.size()) {
    keep(coder->code(zeros, out.data()));
  }
  keep(coder->close(out.data()));
  tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(tail_size));
  return {tail, length};
}

std::uint64_t expected_length(const program& p) {
  if (p.name == "digitweave") {
    return digitweave::woven_length(input_size);
  }
  if (p.name == "phicode") {
    return 3 * ((input_size + 1) / 2);
  }
  return input_size;  // zero bytes are control characters: none is dropped
}

class large_file : public testing::TestWithParam<const program*> {};

TEST_P(large_file, counts_stay_exact_past_4_gib) {
  const program& p = *GetParam();
  scratch_dir dir;
  struct statvfs disk {};
  ASSERT_EQ(statvfs(dir.path().c_str(), &disk), 0);
  if (static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize < 2 * expected_length(p)) {
    GTEST_SKIP() << "not enough free disk for a " << expected_length(p) << "-byte output";
  }
  write_sparse_file(dir.file("large"), static_cast<off_t>(input_size));

  console_session session(p.path, dir.path());
  session.send_input("large\n");
  ASSERT_TRUE(session.wait_for("Press <enter> to continue"));
  session.send_input("\n");
  if (p.keyed) {
    ASSERT_TRUE(session.wait_for("Please enter a key:\n"));
    session.type("abcdefg");
    ASSERT_TRUE(session.wait_for("Correct? (Y/N) \n"));
    session.type("Y");
  }
  EXPECT_TRUE(exited_with(session.wait_exit(std::chrono::seconds(600)), 0)) << session.transcript();

  const auto [tail, length] = coder_tail(p);
  EXPECT_EQ(length, expected_length(p));
  const int fd = ::open(dir.file("large.quv").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END)), length);
  bytes written(tail_size);
  EXPECT_EQ(::pread(fd, written.data(), tail_size, static_cast<off_t>(length - tail_size)),
            static_cast<ssize_t>(tail_size));
  ::close(fd);
  ::unlink(dir.file("large.quv").c_str());
  EXPECT_TRUE(written == tail) << "the last " << tail_size << " bytes differ";
}

INSTANTIATE_TEST_SUITE_P(programs, large_file,
                         testing::Values(&digitweave_program(), &phicode_program(),
                                         &homosub_program()),
                         test_name_of_program());

}  // namespace
}  // namespace quv_test
