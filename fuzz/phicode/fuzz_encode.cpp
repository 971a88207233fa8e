// Codes random input with a random key on every kernel this processor runs,
// in one go, in random pieces and in pieces of one size, against the rules;
// then decodes it on every decoder kernel.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_input.hpp"
#include "tests/phicode/phicode_reference.hpp"

using phicode_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The head picks the key, the piece sizes and a span size of 1 to 4097;
  // the rest is the input.
  std::span<const std::uint8_t> input(data, size);
  const common::key_string key = phicode_fuzz::take_key(input);
  const std::uint64_t piece_seed = phicode_fuzz::take(input);
  const std::size_t span_low = phicode_fuzz::take(input);
  const std::size_t span = 1 + (span_low | std::size_t{phicode_fuzz::take(input)} << 8) % 4097;

  const std::vector<std::uint8_t> whole = phicode_reference::encode(input, key);
  const std::size_t blocks = input.empty() ? 1 : (input.size() + 1) / 2;
  check(whole.size() == 3 * blocks);
  phicode_fuzz::for_each_kernel<phicode::block_coder>([&](const auto& kernel) {
    phicode::block_coder at_once(key, kernel);
    check(phicode_fuzz::code_in_pieces(at_once, input, 0) == whole);
    phicode::block_coder in_pieces(key, kernel);
    check(phicode_fuzz::code_in_pieces(in_pieces, input, piece_seed | 1) == whole);
    phicode::block_coder sized(key, kernel);
    const quv_test::coded in_spans = quv_test::code_in_pieces(sized, input, span);
    check(in_spans.within_bounds && in_spans.bytes == whole);
  });

  // Back as the rules give it back: the input itself, or with the final-zero
  // rule's guess about a last zero byte.
  const phicode_reference::decoded back = phicode_reference::decode(whole, key);
  check(!back.failed_at);
  check(phicode_reference::encode(back.plain, key) == whole);
  phicode_fuzz::for_each_kernel<phicode::unblock_coder>([&](const auto& kernel) {
    phicode::unblock_coder decoder(key, kernel);
    check(phicode_fuzz::code_in_pieces(decoder, whole, piece_seed) == back.plain);
    check(!decoder.failure());
  });
  return 0;
}
