// Weaves random input in one go, in random pieces and in pieces of one size,
// and unweaves it again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "digitweave/bit_packer.hpp"
#include "digitweave/unweave.hpp"
#include "tests/support/code_in_pieces.hpp"

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

std::vector<std::uint8_t> weave(std::span<const std::uint8_t> input, std::uint64_t piece_seed) {
  digitweave::weave_coder coder;
  std::vector<std::uint8_t> out(coder.code_bound(input.size()) + coder.close_bound());
  std::size_t written = 0;
  std::size_t at = 0;
  while (at < input.size()) {
    // Piece sizes from 0 to 63, driven by the seed; 0 means the rest at once.
    std::size_t size = piece_seed & 63;
    piece_seed = piece_seed * 6364136223846793005ULL + 1442695040888963407ULL;
    if (size == 0 || size > input.size() - at) {
      size = input.size() - at;
    }
    const std::size_t bound = coder.code_bound(size);
    const std::size_t n = coder.code(input.subspan(at, size), out.data() + written);
    check(n <= bound);
    written += n;
    at += size;
  }
  written += coder.close(out.data() + written);
  out.resize(written);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    check(weave({}, 0).empty());
    return 0;
  }
  // The first byte picks the piece sizes; the rest is the input.
  const std::uint64_t piece_seed = data[0];
  const auto input = std::span<const std::uint8_t>(data + 1, size - 1);

  const std::vector<std::uint8_t> whole = weave(input, 0);
  check(whole.size() == digitweave::woven_length(input.size()));
  check(weave(input, piece_seed | 1) == whole);
  digitweave::weave_coder sized;
  const quv_test::coded in_pieces = quv_test::code_in_pieces(sized, input, 1 + piece_seed * 16);
  check(in_pieces.within_bounds && in_pieces.bytes == whole);

  const auto back = digitweave::unweave(whole);
  check(back.error == digitweave::unweave_error::none);
  check(back.bytes.size() == input.size());
  check(std::equal(input.begin(), input.end(), back.bytes.begin()));
  return 0;
}
