#include "common/processing_loop.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "common/run_signals.hpp"

namespace common {
namespace {

constexpr std::size_t input_buffer_size = std::size_t{128} * 1024;

// Reads what is there, up to `size` bytes; 0 at the end of the data.
std::size_t read_some(const file_pair& files, std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = read(files.input_fd, buffer, size);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      fail_run("Could not read input file %s", files.input_name);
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
      fail_run("Could not write output file %s", files.output_name);
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

}  // namespace

void run_processing_loop(file_pair& files, stream_coder& coder) {
  const auto input = std::make_unique<std::uint8_t[]>(input_buffer_size);
  const std::size_t output_size =
      std::max(coder.code_bound(input_buffer_size), coder.close_bound());
  const auto output = std::make_unique<std::uint8_t[]>(output_size);
  for (;;) {
    const std::size_t got = read_some(files, input.get(), input_buffer_size);
    if (got == 0) {
      break;
    }
    write_all(files, output.get(), coder.code({input.get(), got}, output.get()));
  }
  write_all(files, output.get(), coder.close(output.get()));
}

}  // namespace common
