// Decodes arbitrary bytes with a random key on every decoder kernel this
// processor runs: no crash, the same verdict and bytes as the rules, and
// whatever decodes re-encodes to the same bytes (the final-zero rule only
// drops a zero that the coder adds again).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "tests/phicode/phicode_reference.hpp"

using phicode_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> coded(data, size);
  const common::key_string key = phicode_fuzz::take_key(coded);
  const std::uint64_t piece_seed = phicode_fuzz::take(coded);

  const phicode_reference::decoded by_rules = phicode_reference::decode(coded, key);
  phicode_fuzz::for_each_kernel<phicode::unblock_coder>([&](const auto& kernel) {
    phicode::unblock_coder decoder(key, kernel);
    const std::vector<std::uint8_t> plain =
        phicode_fuzz::code_in_pieces(decoder, coded, piece_seed);
    if (by_rules.failed_at) {
      check(decoder.failure() == "wrong key, or not phicode output, or damaged, at byte " +
                                     std::to_string(*by_rules.failed_at));
      check(plain.size() <= 2 * (*by_rules.failed_at / 3));
      check(!decoder.ending());
      return;
    }
    check(!decoder.failure());
    check(plain == by_rules.plain);
    phicode::block_coder coder(key);
    check(phicode_fuzz::code_in_pieces(coder, plain, 0) ==
          std::vector<std::uint8_t>(coded.begin(), coded.end()));
  });
  return 0;
}
