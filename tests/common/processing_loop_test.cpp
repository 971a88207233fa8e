// The processing loop over real files: each byte coded once, in order, from
// the state of all bytes before it, the output written whole and in order,
// a read or write cut short by a signal asked again, and a failed one
// reported as the run's failure.
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "code_in_pieces.hpp"
#include "common/file_pair.hpp"
#include "common/processing_loop.hpp"
#include "common/stream_coder.hpp"
#include "files.hpp"
#include "test_random.hpp"

namespace {

using quv_test::bytes;

constexpr std::size_t chunk = std::size_t{64} * 1024;  // the loop's read unit
constexpr std::size_t piece = std::size_t{64} * 1024;  // the loop's write unit

// A coder whose every output byte depends on its position and on all the
// input before it, and whose close() says how much it saw: a span coded
// twice, out of order, from a wrong state or not at all shows in the bytes.
// An odd byte writes two, so that the output's length differs from the
// input's and its piece boundaries fall elsewhere than the chunks'.
class running_sum_coder final : public common::stream_coder {
 public:
  std::size_t code_bound(std::size_t n) const override { return 2 * n; }
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override {
    std::uint8_t* const start = out;
    for (const std::uint8_t byte : in) {
      *out++ = static_cast<std::uint8_t>(byte ^ (sum_ * 7 + position_ * 13));
      if (byte % 2 != 0) {
        *out++ = static_cast<std::uint8_t>(sum_ >> 8);
      }
      sum_ += byte;
      ++position_;
    }
    return static_cast<std::size_t>(out - start);
  }
  std::size_t close_bound() const override { return 12; }
  std::size_t close(std::uint8_t* out) override {
    for (int k = 0; k < 8; ++k) {
      *out++ = static_cast<std::uint8_t>(position_ >> (8 * k));
    }
    for (int k = 0; k < 4; ++k) {
      *out++ = static_cast<std::uint8_t>(sum_ >> (8 * k));
    }
    return 12;
  }

 private:
  std::uint32_t sum_ = 0;
  std::uint64_t position_ = 0;
};

bytes code_in_one_go(const bytes& input) {
  running_sum_coder coder;
  return quv_test::code_in_pieces(coder, input).bytes;
}

// The loop with the running-sum coder from `input_fd` to `output_fd`, named
// "in" and "out" in what it says.
void run_loop_between(int input_fd, int output_fd) {
  common::file_pair files;
  files.input_name = "in";
  files.output_name = "out";
  files.input_fd = input_fd;
  files.output.fd = output_fd;
  running_sum_coder coder;
  common::run_processing_loop(files, coder);
}

bytes run_loop(const quv_test::scratch_dir& dir, int input_fd) {
  const int output_fd =
      open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(input_fd, 0);
  EXPECT_GE(output_fd, 0);
  run_loop_between(input_fd, output_fd);
  close(input_fd);
  close(output_fd);
  return quv_test::read_file(dir.file("out"));
}

TEST(processing_loop, every_byte_once_in_order_around_chunk_and_piece_edges) {
  const quv_test::scratch_dir dir;
  // Empty; within one piece; at and around the edges of pieces and chunks;
  // many chunks with the last one full or short.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, piece - 1, piece, piece + 1, chunk - 1, chunk, chunk + 1,
        2 * chunk, 2 * chunk + piece + 3, 17 * chunk, 17 * chunk + 5}) {
    const bytes input = quv_test::random_bytes(size, static_cast<std::uint32_t>(size));
    quv_test::write_file(dir.file("in"), input);
    EXPECT_EQ(run_loop(dir, open(dir.file("in").c_str(), O_RDONLY | O_CLOEXEC)),
              code_in_one_go(input))
        << size << " bytes";
  }
}

// A pipe gives short reads that are not the end of the data: the loop goes
// on until read() finds the end.
TEST(processing_loop, short_reads_from_a_pipe_are_not_the_end) {
  const quv_test::scratch_dir dir;
  const bytes input = quv_test::random_bytes(3 * chunk + 777, 5);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::thread writer([&] {
    // Uneven writes, so that reads come short at varying places.
    for (std::size_t at = 0, step = 1; at < input.size(); at += step, step = step * 3 % 9973) {
      const std::size_t size = std::min(step, input.size() - at);
      EXPECT_EQ(write(ends[1], input.data() + at, size), static_cast<ssize_t>(size));
    }
    close(ends[1]);
  });
  const bytes output = run_loop(dir, ends[0]);
  writer.join();
  EXPECT_EQ(output, code_in_one_go(input));
}

// A socket that keeps each write(2) a message of its own shows how the loop
// wrote: whole pieces, and only the last write shorter.
TEST(processing_loop, writes_whole_pieces_and_one_shorter_last) {
  const quv_test::scratch_dir dir;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, piece / 2, chunk - 1, chunk,
                                 3 * chunk + 5, 10 * chunk + piece - 7}) {
    const bytes input = quv_test::random_bytes(size, static_cast<std::uint32_t>(size) + 1);
    quv_test::write_file(dir.file("in"), input);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    std::vector<std::size_t> writes;
    bytes output;
    std::thread reader([&] {
      std::vector<std::uint8_t> message(2 * piece);
      for (;;) {
        const ssize_t got = recv(ends[0], message.data(), message.size(), 0);
        if (got <= 0) {
          break;
        }
        writes.push_back(static_cast<std::size_t>(got));
        output.insert(output.end(), message.begin(), message.begin() + got);
      }
    });
    const int input_fd = open(dir.file("in").c_str(), O_RDONLY | O_CLOEXEC);
    run_loop_between(input_fd, ends[1]);
    close(input_fd);
    close(ends[1]);
    reader.join();
    close(ends[0]);
    const bytes expected = code_in_one_go(input);
    EXPECT_EQ(output, expected) << size << " bytes";
    ASSERT_FALSE(writes.empty()) << size << " bytes";
    for (std::size_t k = 0; k + 1 < writes.size(); ++k) {
      EXPECT_EQ(writes[k], piece) << "write " << k << " of " << size << " bytes";
    }
    EXPECT_EQ(writes.back(), (expected.size() - 1) % piece + 1) << size << " bytes";
  }
}

extern "C" void on_tick(int /*signal*/) {}

// In a child: the loop between two slow pipes while a timer's signal, whose
// handler is installed without SA_RESTART, keeps interrupting its blocked
// reads and writes. The exit status: 0 if the output came out right.
int run_interrupted(const bytes& input, const bytes& expected) {
  struct sigaction tick {};
  tick.sa_handler = on_tick;
  sigaction(SIGALRM, &tick, nullptr);
  // Only the loop's thread takes the signal.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  int in[2];
  int out[2];
  if (pipe(in) != 0 || pipe(out) != 0) {
    return 3;
  }
  constexpr std::size_t step = 4096;
  std::thread feeder([&] {
    for (std::size_t at = 0; at < input.size(); at += step) {
      const std::size_t size = std::min(step, input.size() - at);
      if (write(in[1], input.data() + at, size) != static_cast<ssize_t>(size)) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    close(in[1]);
  });
  bytes output;
  std::thread drain([&] {
    std::vector<std::uint8_t> buffer(step);
    for (ssize_t got = 0; (got = read(out[0], buffer.data(), step)) > 0;) {
      output.insert(output.end(), buffer.begin(), buffer.begin() + got);
      // Slow enough that each write finds the pipe full and waits.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  const itimerval every{{0, 250}, {0, 250}};
  setitimer(ITIMER_REAL, &every, nullptr);
  run_loop_between(in[0], out[1]);
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  close(out[1]);
  feeder.join();
  drain.join();
  return output == expected ? 0 : 2;
}

TEST(processing_loop, interrupted_reads_and_writes_are_asked_again) {
  const bytes input = quv_test::random_bytes(2 * chunk + 99, 13);
  const bytes expected = code_in_one_go(input);
  EXPECT_EXIT(std::exit(run_interrupted(input, expected)), testing::ExitedWithCode(0), "");
}

// Runs the loop in a child whose standard output goes to "said" in `dir`;
// the child must end with status 1 and tell `reason` on standard error, and
// what it said is returned.
std::string failed_run_says(const quv_test::scratch_dir& dir, int input_fd, int output_fd,
                            const std::string& reason) {
  const std::string said = dir.file("said");
  EXPECT_EXIT(
      {
        const int to = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(to, STDOUT_FILENO);
        run_loop_between(input_fd, output_fd);
        std::exit(0);
      },
      testing::ExitedWithCode(1), reason);
  const bytes text = quv_test::read_file(said);
  return {text.begin(), text.end()};
}

TEST(processing_loop, a_failed_read_or_write_is_reported_with_the_file_name) {
  const quv_test::scratch_dir dir;
  quv_test::write_file(dir.file("in"), quv_test::random_bytes(3 * chunk, 9));
  const int input = open(dir.file("in").c_str(), O_RDONLY | O_CLOEXEC);
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  // A folder opens for reading but cannot be read.
  const int folder = open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);
  const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(input, 0);
  ASSERT_GE(full, 0);
  ASSERT_GE(folder, 0);
  ASSERT_GE(sink, 0);
  EXPECT_EQ(failed_run_says(dir, input, full, "^quv: out: No space left on device\n$"),
            "Could not write output file out");
  EXPECT_EQ(failed_run_says(dir, folder, sink, "^quv: in: Is a directory\n$"),
            "Could not read input file in");
  for (const int fd : {input, full, folder, sink}) {
    close(fd);
  }
}

}  // namespace
