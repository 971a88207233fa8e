// The processing loop over real files, on every number of threads: each
// byte coded once, in order, from the state of all bytes before it, and the
// output written in order, whatever the threads' pace.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/chunk_coder.hpp"
#include "common/file_pair.hpp"
#include "common/processing_loop.hpp"
#include "common/stream_coder.hpp"
#include "files.hpp"

namespace {

using quv_test::bytes;

// A coder whose every output byte depends on its position and on all the
// input before it, and whose close() says how much it saw: a chunk coded
// from a wrong state, twice, out of order or not at all shows in the bytes.
// Chunks hold multiples of three bytes, which the loop must round to.
class running_sum_coder final : public common::stream_coder {
 public:
  using survey_type = std::uint32_t;  // the chunk's sum
  static constexpr std::size_t chunk_multiple = 3;
  static constexpr std::size_t useful_lanes = 4;

  std::size_t code_bound(std::size_t n) const override { return n; }
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override {
    for (const std::uint8_t byte : in) {
      *out++ = static_cast<std::uint8_t>(byte ^ (sum_ * 7 + position_ * 13));
      sum_ += byte;
      ++position_;
    }
    return in.size();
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

  static void survey(std::span<const std::uint8_t> in, survey_type& sum) {
    sum = 0;
    for (const std::uint8_t byte : in) {
      sum += byte;
    }
  }
  void skip(std::span<const std::uint8_t> in, const survey_type& sum) {
    sum_ += sum;
    position_ += in.size();
  }
  void take_state(const running_sum_coder& other) {
    sum_ = other.sum_;
    position_ = other.position_;
  }

 private:
  std::uint32_t sum_ = 0;
  std::uint64_t position_ = 0;
};

bytes code_in_one_go(const bytes& input) {
  running_sum_coder coder;
  bytes out(input.size() + coder.close_bound());
  const std::size_t written = coder.code(input, out.data());
  out.resize(written + coder.close(out.data() + written));
  return out;
}

bytes run_loop(const quv_test::scratch_dir& dir, const bytes& input,
               const common::loop_plan& plan) {
  quv_test::write_file(dir.file("in"), input);
  common::file_pair files;
  files.input_name = dir.file("in");
  files.output_name = dir.file("in.quv");
  files.input_fd = open(files.input_name.c_str(), O_RDONLY | O_CLOEXEC);
  files.output_fd = open(files.output_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(files.input_fd, 0);
  EXPECT_GE(files.output_fd, 0);
  common::parallel_chunks<running_sum_coder> coder{running_sum_coder()};
  common::run_processing_loop(files, coder, plan);
  close(files.input_fd);
  close(files.output_fd);
  return quv_test::read_file(files.output_name);
}

// Threads tried whatever this machine's load (busy share 0), unless told.
common::loop_plan plan_of(std::size_t threads, std::uint64_t first_stretch, std::uint64_t stretch,
                          std::uint64_t trial, double margin, double busy_share = 0.0) {
  common::loop_plan plan;
  plan.threads = threads;
  plan.first_stretch = first_stretch;
  plan.stretch = stretch;
  plan.trial = trial;
  plan.margin = margin;
  plan.busy_share = busy_share;
  return plan;
}

TEST(processing_loop, every_byte_once_in_order_however_the_work_is_shared) {
  const quv_test::scratch_dir dir;
  constexpr std::size_t chunk = 131070;  // 128 KiB rounded down to a multiple of 3
  // Margins that keep threads on for good and that end every stretch of
  // them after its trial; a busy share that never lets threads start, so
  // that the calling thread's stretches grow; stretches that end inside a
  // round of lanes and at the data's end; and the defaults.
  const std::vector<common::loop_plan> plans = {
      plan_of(0, 8, 512, 12, 1.0), plan_of(1, 1, 3, 1, 1e9),  plan_of(2, 2, 5, 2, 1e9),
      plan_of(3, 1, 4, 2, 0.0),    plan_of(7, 3, 10, 4, 0.0), plan_of(7, 1, 2, 1, 0.0),
      plan_of(4, 8, 512, 12, 1e9), plan_of(5, 0, 6, 3, 0.0),  plan_of(3, 1, 1, 1, 1e9, 2.0),
      common::loop_plan{3}};
  // Empty; within one chunk; at a chunk's edge; rounds of lanes and more,
  // with the last chunk full or short.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1,
                                 4 * chunk, 17 * chunk, 17 * chunk + 5}) {
    const bytes input = quv_test::random_bytes(size, static_cast<std::uint32_t>(size));
    const bytes expected = code_in_one_go(input);
    for (const common::loop_plan& plan : plans) {
      EXPECT_EQ(run_loop(dir, input, plan), expected)
          << size << " bytes on " << plan.threads << " threads, stretches of " << plan.first_stretch
          << " then " << plan.stretch << ", trial " << plan.trial << ", margin " << plan.margin;
    }
  }
}

}  // namespace
