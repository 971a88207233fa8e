#include "common/processing_loop.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "common/run_signals.hpp"

namespace common {
namespace {

constexpr const char* read_failure = "Could not read input file %s";
constexpr const char* write_failure = "Could not write output file %s";

// Large enough that system calls and hand-overs cost little per byte, small
// enough that every thread's chunk and its output stay in its own cache.
constexpr std::size_t chunk_target = std::size_t{128} * 1024;
// The longest stretch the calling thread takes alone before threads are
// tried again: 1 GiB of input.
constexpr std::uint64_t max_alone = std::uint64_t{8} * 1024;
// How long a thread polls for its turn before it sleeps: a sleeping thread
// takes tens of microseconds to wake, which would hold up every chunk after.
constexpr std::chrono::microseconds spin_limit{2000};

// Fills `buffer` from `offset` on unless the data ends first; the count
// read, or nothing on an error.
std::optional<std::size_t> read_at(int fd, std::uint8_t* buffer, std::size_t size,
                                   std::uint64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
    if (n == 0) {
      break;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// Each lane's chunk and the chunk's output, in one allocation.
class lane_buffers {
 public:
  lane_buffers(const chunk_coder& coder, std::size_t lanes)
      : chunk_size_(chunk_target / coder.chunk_multiple() * coder.chunk_multiple()),
        output_size_(std::max(coder.code_bound(chunk_size_), coder.close_bound())),
        memory_(
            std::make_unique_for_overwrite<std::uint8_t[]>(lanes * (chunk_size_ + output_size_))) {}

  std::size_t chunk_size() const { return chunk_size_; }
  std::uint8_t* input(std::size_t lane) const {
    return memory_.get() + lane * (chunk_size_ + output_size_);
  }
  std::uint8_t* output(std::size_t lane) const { return input(lane) + chunk_size_; }

 private:
  std::size_t chunk_size_;
  std::size_t output_size_;
  std::unique_ptr<std::uint8_t[]> memory_;
};

void write_or_fail(const file_pair& files, const std::uint8_t* data, std::size_t size) {
  if (!write_all(files.output_fd, data, size)) {
    fail_run(write_failure, files.output_name);
  }
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What one stretch of chunks did, and how fast.
struct stretch_result {
  std::uint64_t chunks = 0;  // coded and written, from the stretch's first on
  bool data_ended = false;   // the last of them is where the data ends
  bool slow = false;         // threads: stopped, being no faster than one thread
  std::uint64_t bytes = 0;
  std::chrono::steady_clock::duration time{};
  double cpu_share = 1.0;  // one thread: its processor time over the time taken

  double seconds_per_byte() const {
    return std::chrono::duration<double>(time).count() /
           static_cast<double>(std::max(bytes, std::uint64_t{1}));
  }
};

// Chunks first, first + 1, ... on the calling thread: at most `limit` of
// them, every step of each in turn on lane 0.
stretch_result run_on_this_thread(file_pair& files, chunk_coder& coder, const lane_buffers& buffers,
                                  std::uint64_t first, std::uint64_t limit) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = thread_cpu_seconds();
  const std::size_t chunk_size = buffers.chunk_size();
  stretch_result result;
  while (result.chunks < limit && !result.data_ended) {
    const std::optional<std::size_t> got =
        read_at(files.input_fd, buffers.input(0), chunk_size, (first + result.chunks) * chunk_size);
    if (!got) {
      fail_run(read_failure, files.input_name);
    }
    if (*got > 0) {
      write_or_fail(files, buffers.output(0),
                    coder.code_in_order({buffers.input(0), *got}, buffers.output(0)));
    }
    ++result.chunks;
    result.bytes += *got;
    result.data_ended = *got < chunk_size;
  }
  result.time = std::chrono::steady_clock::now() - start;
  const double seconds = std::chrono::duration<double>(result.time).count();
  if (seconds > 0) {
    result.cpu_share = (thread_cpu_seconds() - cpu_start) / seconds;
  }
  return result;
}

// A count of steps done, which threads wait on, each for its own value.
class sequence_gate {
 public:
  explicit sequence_gate(bool spin) : spin_(spin) {}

  // Waits until `count` steps are done; false if the run stops first.
  bool wait_for(std::uint64_t count, const std::atomic<bool>& stopping) {
    if (spin_ && spin_until(count, stopping)) {
      return !stopping.load();
    }
    std::unique_lock lock(mutex_);
    ++sleepers_;
    moved_.wait(lock, [&] { return done_.load() >= count || stopping.load(); });
    --sleepers_;
    return !stopping.load();
  }

  void open_to(std::uint64_t count) {
    done_.store(count);
    if (sleepers_.load() > 0) {
      wake_all();
    }
  }

  void wake_all() {
    const std::lock_guard lock(mutex_);
    moved_.notify_all();
  }

 private:
  // Polls for a while: true once the count is reached or the run stops.
  bool spin_until(std::uint64_t count, const std::atomic<bool>& stopping) const {
    const auto until = std::chrono::steady_clock::now() + spin_limit;
    for (std::uint32_t k = 1;; ++k) {
      if (done_.load() >= count || stopping.load(std::memory_order_relaxed)) {
        return true;
      }
      if (k % 64 == 0 && std::chrono::steady_clock::now() > until) {
        return false;
      }
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }

  // Sequentially consistent: a waiter that counts itself in before it reads
  // done_ is seen by an opener that reads sleepers_ after storing done_.
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::int32_t> sleepers_{0};
  const bool spin_;
  std::mutex mutex_;
  std::condition_variable moved_;
};

// Lane k's thread takes chunks k, k + n, k + 2n, ... of n threads: it reads
// its chunk itself, surveys it, takes its turn after the chunk before, codes
// it, and writes it after the chunk before is written. Each chunk and its
// output thus stay in the cache of the core that codes them.
class lane_threads {
 public:
  // Chunks first, first + 1, ... on `count` lanes: at most `limit` of them,
  // and once `trial` more than a round of lanes are written, only as long
  // as their time per byte was below `pace_to_beat` (seconds).
  lane_threads(file_pair& files, chunk_coder& coder, const lane_buffers& buffers, std::size_t count,
               bool spin, std::uint64_t first, std::uint64_t limit, std::uint64_t trial,
               double pace_to_beat)
      : files_(files),
        coder_(coder),
        buffers_(buffers),
        count_(count),
        first_(first),
        limit_(limit),
        trial_(trial),
        pace_to_beat_(pace_to_beat),
        start_(std::chrono::steady_clock::now()),
        go_(false),
        turns_(spin),
        writes_(spin) {
    // The run's signals are handled on the calling thread only.
    const run_signals_held held;
    try {
      for (std::size_t lane = 0; lane < count; ++lane) {
        threads_.emplace_back(&lane_threads::work, this, lane);
      }
    } catch (const std::system_error&) {
      stop(failure::none);
      join();
      return;
    }
    go_.open_to(1);
    all_started_ = true;
  }

  lane_threads(const lane_threads&) = delete;
  lane_threads& operator=(const lane_threads&) = delete;
  ~lane_threads() { join(); }

  // False if not every thread could start; then none touched the coder.
  bool started() const { return all_started_; }

  stretch_result finish() {
    join();
    if (failed_ == failure::read) {
      fail_run(read_failure, files_.input_name);
    }
    if (failed_ == failure::write) {
      fail_run(write_failure, files_.output_name);
    }
    stretch_result result;
    result.chunks = std::min(end_index_, limit_);
    result.data_ended = data_ended_;
    result.slow = slow_.load();
    result.bytes = bytes_written_in_;
    result.time = std::chrono::steady_clock::now() - start_;
    return result;
  }

 private:
  enum class failure : std::uint8_t { none, read, write };

  void work(std::size_t lane) {
    if (!go_.wait_for(1, stopping_)) {
      return;
    }
    const std::size_t chunk_size = buffers_.chunk_size();
    std::uint8_t* const input = buffers_.input(lane);
    std::uint8_t* const output = buffers_.output(lane);
    for (std::uint64_t index = lane; index < limit_; index += count_) {
      const std::optional<std::size_t> got =
          read_at(files_.input_fd, input, chunk_size, (first_ + index) * chunk_size);
      if (!got) {
        stop(failure::read);
        return;
      }
      const std::span<const std::uint8_t> in{input, *got};
      const bool last = in.size() < chunk_size;
      if (!in.empty()) {
        coder_.survey(lane, in);
      }
      if (!turns_.wait_for(index, stopping_)) {
        return;
      }
      // The data ends at the first chunk that is not full; what a later
      // chunk found there (the file grew meanwhile) is not coded. Threads
      // found slow end the stretch at the next turn.
      if (end_index_ > index && slow_.load()) {
        end_index_ = index;
      }
      const bool past_end = index >= end_index_;
      if (!past_end) {
        if (last) {
          end_index_ = index + 1;
          data_ended_ = true;
        }
        if (!in.empty()) {
          coder_.turn(lane, in);
        }
      }
      turns_.open_to(index + 1);
      if (past_end || in.empty()) {
        return;
      }
      const std::size_t written = coder_.code(lane, in, output);
      if (!writes_.wait_for(index, stopping_)) {
        return;
      }
      if (!write_all(files_.output_fd, output, written)) {
        stop(failure::write);
        return;
      }
      // Writes follow one another, so these need no more guarding. The
      // trial starts once the first round of lanes is written: threads
      // that start and wake on idle cores are slow at first on a virtual
      // machine, and a long run is judged by its steady pace.
      bytes_written_in_ += in.size();
      if (index + 1 == count_) {
        trial_start_ = std::chrono::steady_clock::now();
        trial_bytes_ = bytes_written_in_;
      }
      if (index + 1 == count_ + trial_) {
        const std::chrono::duration<double> time = std::chrono::steady_clock::now() - trial_start_;
        const auto bytes = static_cast<double>(bytes_written_in_ - trial_bytes_);
        slow_.store(time.count() >= pace_to_beat_ * bytes);
      }
      writes_.open_to(index + 1);
      if (last) {
        return;
      }
    }
  }

  void stop(failure why) {
    {
      const std::lock_guard lock(failure_mutex_);
      if (failed_ == failure::none) {
        failed_ = why;
      }
    }
    stopping_.store(true);
    go_.wake_all();
    turns_.wake_all();
    writes_.wake_all();
  }

  void join() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) {
        thread.join();
      }
    }
  }

  file_pair& files_;
  chunk_coder& coder_;
  const lane_buffers& buffers_;
  const std::size_t count_;
  const std::uint64_t first_;
  const std::uint64_t limit_;
  const std::uint64_t trial_;
  const double pace_to_beat_;  // seconds per byte
  const std::chrono::steady_clock::time_point start_;
  std::atomic<bool> slow_{false};
  bool data_ended_ = false;             // read and written in turns
  std::uint64_t bytes_written_in_ = 0;  // input bytes of the chunks written
  std::chrono::steady_clock::time_point trial_start_;
  std::uint64_t trial_bytes_ = 0;

  std::atomic<bool> stopping_{false};
  std::mutex failure_mutex_;
  failure failed_ = failure::none;
  sequence_gate go_;  // opened once every thread has started
  sequence_gate turns_;
  sequence_gate writes_;
  // Read and written only in turns, which follow one another: the stretch's
  // chunks end before it.
  std::uint64_t end_index_ = std::numeric_limits<std::uint64_t>::max();

  std::vector<std::thread> threads_;
  bool all_started_ = false;
};

// The cores this process may run on, which a CPU mask may make fewer than
// the machine's.
std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  return std::thread::hardware_concurrency();
}

}  // namespace

void run_processing_loop(file_pair& files, chunk_coder& coder, const loop_plan& plan) {
  // Tells the kernel to read ahead, as it would for read() in a row.
  posix_fadvise(files.input_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const std::size_t lane_count = std::max<std::size_t>(plan.threads, 1);
  const lane_buffers buffers(coder, lane_count);
  coder.make_lanes(lane_count);
  constexpr std::uint64_t all = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t next = 0;
  // Threads pay only while they beat one thread alone: on a loaded machine
  // each hand-over between them can wait for a core. A first stretch on
  // this thread sets the pace; threads then run in stretches that end after
  // their trial if they were slower, and this thread takes the next stretch,
  // twice as long after each such trial. Nor are threads tried while this
  // thread alone was kept waiting for a core (or for the disk).
  stretch_result alone =
      run_on_this_thread(files, coder, buffers, next, plan.threads == 0 ? all : plan.first_stretch);
  next += alone.chunks;
  bool ended = alone.data_ended;
  std::uint64_t alone_length = plan.stretch;
  // Polling for a turn pays only where every thread has a core of its own.
  const bool spin = usable_cores() > plan.threads;
  while (!ended) {
    if (alone.cpu_share >= plan.busy_share) {
      lane_threads lanes(files, coder, buffers, plan.threads, spin, next, plan.stretch, plan.trial,
                         alone.seconds_per_byte() * plan.margin);
      if (!lanes.started()) {
        next += run_on_this_thread(files, coder, buffers, next, all).chunks;
        break;
      }
      const stretch_result threaded = lanes.finish();
      next += threaded.chunks;
      ended = threaded.data_ended;
      if (ended) {
        break;
      }
      if (!threaded.slow) {
        alone_length = plan.stretch;
        continue;
      }
    }
    alone = run_on_this_thread(files, coder, buffers, next, alone_length);
    next += alone.chunks;
    ended = alone.data_ended;
    alone_length = std::min(2 * alone_length, max_alone);
  }
  write_or_fail(files, buffers.output(0), coder.close(buffers.output(0)));
}

void run_processing_loop(file_pair& files, chunk_coder& coder) {
  const std::size_t cores = usable_cores();
  loop_plan plan;
  plan.threads = cores <= 1 ? 0 : std::min(cores, coder.useful_lanes());
  run_processing_loop(files, coder, plan);
}

}  // namespace common
