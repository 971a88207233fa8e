#include "common/processing_loop.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/run_signals.hpp"

namespace common {
namespace {

constexpr const char* read_failure = "Could not read input file %s";
constexpr const char* write_failure = "Could not write output file %s";

// Large enough that system calls cost little per byte, small enough that the
// chunk and its output stay in the cache between reading and writing.
constexpr std::size_t chunk_size = std::size_t{128} * 1024;

// What one read() gave: 0 at the end of the data; a failure ends the run.
std::size_t read_chunk(const file_pair& files, std::uint8_t* chunk) {
  for (;;) {
    const ssize_t got = read(files.input_fd, chunk, chunk_size);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      fail_run(read_failure, files.input_name);
    }
  }
}

void write_all(const file_pair& files, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(files.output_fd, data, size);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      fail_run(write_failure, files.output_name);
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

}  // namespace

void run_processing_loop(file_pair& files, stream_coder& coder) {
  // Tells the kernel to read ahead far.
  posix_fadvise(files.input_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const std::size_t output_size = std::max(coder.code_bound(chunk_size), coder.close_bound());
  // One allocation for the run: the chunk and its output.
  const auto memory = std::make_unique_for_overwrite<std::uint8_t[]>(chunk_size + output_size);
  std::uint8_t* const chunk = memory.get();
  std::uint8_t* const output = chunk + chunk_size;
  for (std::size_t got = read_chunk(files, chunk); got > 0; got = read_chunk(files, chunk)) {
    write_all(files, output, coder.code({chunk, got}, output));
  }
  write_all(files, output, coder.close(output));
}

}  // namespace common
