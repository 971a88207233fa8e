// Writes one benchmark input: quv_make_input random|text SIZE PATH [DROP_EVERY]
// (DROP_EVERY: text with a run of bytes homosub drops after every DROP_EVERY
// bytes it keeps).
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "inputs.hpp"

// Checks the arguments first, so bad usage returns 2 without touching PATH, then streams the input
// to the file through one reused 1 MiB buffer, so memory use doesn't grow with SIZE. A failed
// open, write or close returns 1.
int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: quv_make_input random|text SIZE PATH [DROP_EVERY]\n");
    return 2;
  }
  const std::string_view kind_name = argv[1];
  if (kind_name != "random" && kind_name != "text") {
    std::fprintf(stderr, "quv_make_input: unknown kind %s\n", argv[1]);
    return 2;
  }
  char* end = nullptr;
  const unsigned long long size = std::strtoull(argv[2], &end, 10);
  // No digits leave `end` at the start of the argument, and trailing text leaves it on a
  // character, so both "" and "12k" are refused.
  if (end == argv[2] || *end != '\0') {
    std::fprintf(stderr, "quv_make_input: bad size %s\n", argv[2]);
    return 2;
  }
  unsigned long drop_every = 0;
  if (argc == 5) {
    drop_every = std::strtoul(argv[4], &end, 10);
    // 0 already means that no DROP_EVERY was given, so an explicit 0 is refused.
    if (end == argv[4] || *end != '\0' || drop_every == 0 || kind_name != "text") {
      std::fprintf(stderr, "quv_make_input: DROP_EVERY is a count above 0, for text only\n");
      return 2;
    }
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  quv_bench::input_generator generator(
      kind_name == "random" ? quv_bench::input_kind::random : quv_bench::input_kind::text, 1,
      drop_every);
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  // A size of 2500000 takes fills of 1048576, 1048576 and 402848 bytes; size 0 leaves an empty
  // file.
  for (unsigned long long left = size; left > 0;) {
    const std::size_t n = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
    generator.fill(buffer.data(), n);
    if (std::fwrite(buffer.data(), 1, n, out) != n) {
      std::perror(argv[3]);
      return 1;
    }
    left -= n;
  }
  // Buffered bytes may reach the disk only here, so a late write error shows in this result.
  if (std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
