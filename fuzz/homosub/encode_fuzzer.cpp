// Codes the input on every kernel this processor runs, in pieces of two
// sizes, and checks it against the reference (a byte at a time), the counts
// of bytes read and written, and decoding at the positions of the kept bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/cpu_features.hpp"
#include "fuzz_input.hpp"
#include "homosub/encoder.hpp"
#include "tests/homosub/substitution_reference.hpp"
#include "tests/homosub/unsubstitution.hpp"
#include "tests/support/code_in_pieces.hpp"

using homosub_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  homosub_fuzz::fuzz_input input(data, size);
  const common::key_string key = input.dialog_key();
  const std::size_t piece = 1 + input.word() % 4097;
  const std::span<const std::uint8_t> text = input.rest();

  homosub::group_counters counters{};
  std::int64_t bytes_read = 0;
  std::vector<std::uint8_t> expected;
  std::vector<std::uint8_t> kept;
  std::vector<std::int64_t> positions;
  for (const std::uint8_t value : text) {
    const std::optional<std::uint8_t> code =
        homosub_reference::substitution_cycle(value, bytes_read, counters, key);
    require(code.has_value() == !homosub_fuzz::is_dropped(value));
    if (code) {
      expected.push_back(*code);
      kept.push_back(value);
      positions.push_back(bytes_read);
    }
  }

  for (const homosub::encoder::kernel& k : homosub::encoder::kernels()) {
    if (!common::can_run(k.needs)) {
      continue;
    }
    for (const std::size_t span : {piece, 4098 - piece}) {
      homosub::encoder coder(key, k);
      const quv_test::coded result = quv_test::code_in_pieces(coder, text, span);
      require(result.within_bounds);
      require(coder.end_note().empty() == (result.bytes.size() == text.size()));
      require(result.bytes == expected);
    }
  }

  const homosub::unsubstitution_result decoded = homosub::unsubstitute(expected, key, positions);
  require(decoded.error == homosub::unsubstitution_error::none);
  require(decoded.bytes == kept);
  return 0;
}
