#include "common/processing_loop.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/console.hpp"
#include "common/progress.hpp"
#include "common/run_signals.hpp"

namespace common {
namespace {

constexpr const char* read_failure = "Could not read input file %s";
constexpr const char* decode_failure = "Could not decode input file %s";

// Large enough that system calls cost little per byte, small enough that a
// chunk and its output stay in the cache between reading and writing, and
// that the run's memory stays near cat's.
constexpr std::size_t chunk_size = std::size_t{64} * 1024;
// Whole pages in every write: the kernel copies them with less work per
// byte than the odd lengths coders give (digitweave writes 716 bytes for
// every 485 read).
constexpr std::size_t piece_size = std::size_t{64} * 1024;

// What one read() gave: 0 at the end of the data; a failure ends the run.
std::size_t read_chunk(const file_pair& files, std::uint8_t* chunk) {
  for (;;) {
    const ssize_t got = read(files.input_fd, chunk, chunk_size);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      fail_run(read_failure, files.input_name, std::strerror(errno));
    }
  }
}

void write_all(const file_pair& files, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(files.output.fd, data, size);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put < 0) {
      fail_run(write_failure, files.output_name, std::strerror(errno));
    }
    if (put == 0) {
      fail_run(write_failure, files.output_name, "no byte could be written");
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

// The coded bytes not yet written: whole pieces go out, one write each, and
// the tail moves to the front to wait for the next chunk's output.
class piece_writer {
 public:
  piece_writer(const file_pair& files, std::uint8_t* buffer) : files_(files), buffer_(buffer) {}

  // Where the next output goes, after the held tail.
  std::uint8_t* next() const { return buffer_ + held_; }

  void add(std::size_t count) {
    held_ += count;
    const std::uint8_t* piece = buffer_;
    for (; held_ >= piece_size; held_ -= piece_size, piece += piece_size) {
      write_all(files_, piece, piece_size);
    }
    if (piece != buffer_ && held_ > 0) {
      std::memmove(buffer_, piece, held_);
    }
  }

  void write_tail() {
    write_all(files_, buffer_, held_);
    held_ = 0;
  }

 private:
  const file_pair& files_;
  std::uint8_t* const buffer_;
  std::size_t held_ = 0;  // always less than a piece between calls
};

// A decoder whose input has stopped decoding ends the run there, without an
// output; why goes to standard error.
void stop_if_undecodable(const file_pair& files, const stream_coder& coder) {
  if (const std::optional<std::string> why = coder.failure()) {
    fail_run(decode_failure, files.input_name, *why);
  }
}

}  // namespace

void run_processing_loop(file_pair& files, stream_coder& coder) {
  // Tells the kernel to read ahead far.
  posix_fadvise(files.input_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // One allocation for the run: the chunk, then a tail short of a piece and
  // the most a chunk (or the close) codes to.
  const std::size_t output_size =
      piece_size + std::max(coder.code_bound(chunk_size), coder.close_bound());
  const auto memory = std::make_unique_for_overwrite<std::uint8_t[]>(chunk_size + output_size);
  std::uint8_t* const chunk = memory.get();
  piece_writer output(files, chunk + chunk_size);
  start_progress(static_cast<std::uint64_t>(files.input_info.st_size));
  std::uint64_t done = 0;
  for (std::size_t got = read_chunk(files, chunk); got > 0; got = read_chunk(files, chunk)) {
    output.add(coder.code({chunk, got}, output.next()));
    stop_if_undecodable(files, coder);
    done += got;
    show_progress(done);
  }
  output.add(coder.close(output.next()));
  stop_if_undecodable(files, coder);
  output.write_tail();
  files.end_note = coder.end_note();
}

}  // namespace common
