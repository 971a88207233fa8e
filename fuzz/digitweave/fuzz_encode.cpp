// Weaves arbitrary input on every weave kernel that this processor runs, in
// one go, in random pieces and in pieces of one size, against the
// rule-by-rule weave, and takes it apart again on every decoder kernel.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/cpu_features.hpp"
#include "digitweave/decoder.hpp"
#include "digitweave/encoder.hpp"
#include "digitweave/weave_layout.hpp"
#include "tests/digitweave/weave_reference.hpp"
#include "tests/support/code_in_pieces.hpp"

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Piece sizes from 1 to 511 (0 is the rest at once), driven by the seed.
template <class Coder>
quv_test::coded code_in_random_pieces(Coder& coder, std::span<const std::uint8_t> input,
                                      std::uint64_t piece_seed) {
  return quv_test::code_in_pieces_by(coder, input, [&](std::size_t, std::size_t) {
    const std::size_t size = piece_seed & 511;
    piece_seed = piece_seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return size;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    digitweave::encoder coder;
    check(quv_test::code_in_pieces(coder, {}).bytes.empty());
    return 0;
  }
  // The first byte picks the piece sizes; the rest is the input.
  const std::uint64_t piece_seed = data[0];
  const auto input = std::span<const std::uint8_t>(data + 1, size - 1);
  const std::vector<std::uint8_t> whole = digitweave_reference::weave(input).out;
  check(whole.size() == digitweave::woven_length(input.size()));

  for (const digitweave::encoder::kernel& kernel : digitweave::encoder::kernels()) {
    if (!common::can_run(kernel.needs)) {
      continue;
    }
    digitweave::encoder in_one_go(kernel);
    const quv_test::coded one_go = quv_test::code_in_pieces(in_one_go, input);
    check(one_go.within_bounds && one_go.bytes == whole);
    digitweave::encoder random(kernel);
    const quv_test::coded random_pieces = code_in_random_pieces(random, input, piece_seed | 1);
    check(random_pieces.within_bounds && random_pieces.bytes == whole);
    digitweave::encoder sized(kernel);
    const quv_test::coded in_pieces = quv_test::code_in_pieces(sized, input, 1 + piece_seed * 16);
    check(in_pieces.within_bounds && in_pieces.bytes == whole);
  }

  for (const digitweave::decoder::kernel& kernel : digitweave::decoder::kernels()) {
    if (!common::can_run(kernel.needs)) {
      continue;
    }
    digitweave::decoder decoder(kernel);
    const quv_test::coded back = code_in_random_pieces(decoder, whole, piece_seed | 1);
    check(!decoder.failure() && back.within_bounds);
    check(std::equal(input.begin(), input.end(), back.bytes.begin(), back.bytes.end()));
  }
  return 0;
}
