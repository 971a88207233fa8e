// What a program costs without its coder: the same dialog, the same
// processing loop (the same reads, the same whole-piece writes, the same
// output file put in place), with a copy in place of the coder. It writes
// OUTPUT_BYTES bytes, spread over the input in proportion, so that one floor
// stands for each program's output size:
//
//   quv_floor OUTPUT_BYTES
//
// It then asks for the file name as the programs do and writes NAME.quv.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "common/console.hpp"
#include "common/file_pair.hpp"
#include "common/processing_loop.hpp"
#include "common/stream_coder.hpp"

namespace {

// Writes, after each span, the share of `output_size` that the input read
// so far is of `input_size`, copying the span's bytes over and over.
class copy_coder final : public common::stream_coder {
 public:
  copy_coder(std::uint64_t input_size, std::uint64_t output_size)
      : input_size_(input_size),
        per_byte_(input_size == 0 ? 0 : output_size / input_size),
        rest_(input_size == 0 ? 0 : output_size % input_size),
        output_size_(output_size) {}

  std::size_t code_bound(std::size_t n) const override { return n * (per_byte_ + 1); }

  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override {
    read_ = std::min(input_size_, read_ + in.size());
    std::size_t count = static_cast<std::size_t>(due(read_) - written_);
    written_ += count;
    std::uint8_t* at = out;
    while (count > 0) {
      const std::size_t n = std::min(count, in.size());
      std::memcpy(at, in.data(), n);
      at += n;
      count -= n;
    }
    return static_cast<std::size_t>(at - out);
  }

  // The whole output is due once the whole input has been read; an input
  // that shrank while it was read ends short.
  std::size_t close_bound() const override { return 0; }
  std::size_t close(std::uint8_t*) override { return 0; }

 private:
  // Output due after `read` input bytes; exact for inputs below 4 GiB.
  std::uint64_t due(std::uint64_t read) const {
    return read == input_size_ ? output_size_ : read * per_byte_ + read * rest_ / input_size_;
  }

  std::uint64_t input_size_;
  std::uint64_t per_byte_;
  std::uint64_t rest_;
  std::uint64_t output_size_;
  std::uint64_t read_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  const unsigned long long output_size = argc == 2 ? std::strtoull(argv[1], &end, 10) : 0;
  if (argc != 2 || end == argv[1] || *end != '\0') {
    std::fprintf(stderr, "usage: quv_floor OUTPUT_BYTES\n");
    return 2;
  }
  common::set_program_name("quv_floor");
  common::file_pair files = common::open_file_pair();
  common::show_banner("Floor\n", "Usage: pgmname input-file-name\n");
  copy_coder coder(static_cast<std::uint64_t>(files.input_info.st_size), output_size);
  common::run_processing_loop(files, coder);
  common::finish_run(files);
}
