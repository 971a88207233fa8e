// Weaves random input on every path that this processor runs, in one go, in
// random pieces and in pieces of one size, against the plain loop in one go,
// and unweaves it again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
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

using digitweave::pack_path;

constexpr pack_path paths[] = {pack_path::plain, pack_path::pdep, pack_path::vbmi};

// A new coder on `path`, copied from one made once: building the tables
// costs more than most inputs.
digitweave::weave_coder fresh_coder(std::size_t path_index) {
  static const digitweave::weave_coder made[] = {
      digitweave::weave_coder(digitweave::digit_stream, paths[0]),
      digitweave::weave_coder(digitweave::digit_stream, paths[1]),
      digitweave::weave_coder(digitweave::digit_stream, paths[2])};
  return made[path_index];
}

// Piece sizes from 1 to 511 (0 is the rest at once), driven by the seed:
// past the least that the VBMI loop takes on, and below it.
quv_test::coded weave_in_random_pieces(std::size_t path_index, std::span<const std::uint8_t> input,
                                       std::uint64_t piece_seed) {
  digitweave::weave_coder coder = fresh_coder(path_index);
  return quv_test::code_in_pieces_by(coder, input, [&](std::size_t, std::size_t) {
    const std::size_t size = piece_seed & 511;
    piece_seed = piece_seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return size;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    digitweave::weave_coder coder;
    check(quv_test::code_in_pieces(coder, {}).bytes.empty());
    return 0;
  }
  // The first byte picks the piece sizes; the rest is the input.
  const std::uint64_t piece_seed = data[0];
  const auto input = std::span<const std::uint8_t>(data + 1, size - 1);

  // paths[0], the plain loop in one go, is what every other way must give.
  digitweave::weave_coder plain = fresh_coder(0);
  const quv_test::coded plain_one_go = quv_test::code_in_pieces(plain, input);
  check(plain_one_go.within_bounds);
  const std::vector<std::uint8_t>& whole = plain_one_go.bytes;
  check(whole.size() == digitweave::woven_length(input.size()));
  for (std::size_t path_index = 0; path_index < std::size(paths); ++path_index) {
    if (!digitweave::weave_coder::path_runs(paths[path_index])) {
      continue;
    }
    if (path_index != 0) {
      digitweave::weave_coder in_one_go = fresh_coder(path_index);
      const quv_test::coded one_go = quv_test::code_in_pieces(in_one_go, input);
      check(one_go.within_bounds && one_go.bytes == whole);
    }
    const quv_test::coded random_pieces = weave_in_random_pieces(path_index, input, piece_seed | 1);
    check(random_pieces.within_bounds && random_pieces.bytes == whole);
    digitweave::weave_coder sized = fresh_coder(path_index);
    const quv_test::coded in_pieces = quv_test::code_in_pieces(sized, input, 1 + piece_seed * 16);
    check(in_pieces.within_bounds && in_pieces.bytes == whole);
  }

  const auto back = digitweave::unweave(whole);
  check(back.error == digitweave::unweave_error::none);
  check(back.bytes.size() == input.size());
  check(std::equal(input.begin(), input.end(), back.bytes.begin()));
  return 0;
}
