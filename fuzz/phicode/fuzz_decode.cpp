// Decodes random bytes with a random key. Whatever it accepts must be what
// the coder writes for the bytes it gives back.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_input.hpp"
#include "phicode/block_decoder.hpp"

using phicode_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> encoded(data, size);
  const common::key_string key = phicode_fuzz::take_key(encoded);
  const bool drop_last = phicode_fuzz::take(encoded) % 2 == 1;

  const phicode::decode_result result = phicode::decode_blocks(encoded, key);
  check(phicode::describe(result.error) != nullptr);
  if (result.error != phicode::decode_error::none) {
    check(result.bytes.empty());
    check(result.failed_block <= encoded.size() / 3);
    return 0;
  }
  check(result.bytes.size() == 2 * (encoded.size() / 3));
  check(phicode_fuzz::encode(result.bytes, key, 0) ==
        std::vector<std::uint8_t>(encoded.begin(), encoded.end()));

  // Told the input was one byte shorter, the last byte must be a completing zero.
  if (drop_last) {
    const std::uint64_t length = result.bytes.size() - 1;
    const phicode::decode_result shorter = phicode::decode_blocks(encoded, key, length);
    if (result.bytes.back() == 0) {
      check(shorter.error == phicode::decode_error::none);
      check(shorter.bytes.size() == length);
    } else {
      check(shorter.error == phicode::decode_error::nonzero_completion);
    }
  }
  return 0;
}
