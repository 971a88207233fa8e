// Codes random input with a random key on every path, in one go, in random
// pieces and in pieces of one size, and decodes it again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_input.hpp"
#include "phicode/block_coder.hpp"
#include "phicode/block_decoder.hpp"
#include "tests/support/code_in_pieces.hpp"

using phicode_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The head picks the key, the piece sizes and a span size of 1 to 4097;
  // the rest is the input.
  std::span<const std::uint8_t> input(data, size);
  const common::key_string key = phicode_fuzz::take_key(input);
  const std::uint64_t piece_seed = phicode_fuzz::take(input);
  const std::size_t span_low = phicode_fuzz::take(input);
  const std::size_t span = 1 + (span_low | std::size_t{phicode_fuzz::take(input)} << 8) % 4097;

  // Every path against the plain one, which codes by the rules.
  const std::vector<std::uint8_t> whole =
      phicode_fuzz::encode(input, key, 0, phicode::coder_path::plain);
  const std::size_t blocks = input.empty() ? 1 : (input.size() + 1) / 2;
  check(whole.size() == 3 * blocks);
  for (const phicode::coder_path path :
       {phicode::coder_path::fastest, phicode::coder_path::scalar}) {
    check(phicode::block_coder::path_runs(path));
    check(phicode_fuzz::encode(input, key, 0, path) == whole);
    check(phicode_fuzz::encode(input, key, piece_seed | 1, path) == whole);
    phicode::block_coder sized(key, path);
    const quv_test::coded in_pieces = quv_test::code_in_pieces(sized, input, span);
    check(in_pieces.within_bounds && in_pieces.bytes == whole);
  }

  const phicode::decode_result back = phicode::decode_blocks(whole, key, input.size());
  check(back.error == phicode::decode_error::none);
  check(back.bytes.size() == input.size());
  check(std::equal(input.begin(), input.end(), back.bytes.begin()));

  // Without the length: every block's two bytes, completing zeros included.
  const phicode::decode_result all = phicode::decode_blocks(whole, key);
  check(all.error == phicode::decode_error::none);
  check(all.bytes.size() == 2 * blocks);
  check(std::equal(input.begin(), input.end(), all.bytes.begin()));
  check(std::all_of(all.bytes.begin() + static_cast<std::ptrdiff_t>(input.size()), all.bytes.end(),
                    [](std::uint8_t b) { return b == 0; }));
  return 0;
}
