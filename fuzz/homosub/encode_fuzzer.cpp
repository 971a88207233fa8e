// Codes the input on every path in pieces of two sizes, and checks it
// against coding byte by byte, the output length, and decoding at the
// positions of the kept bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz_input.hpp"
#include "homosub/substitution_coder.hpp"
#include "homosub/unsubstitution.hpp"
#include "tests/support/code_in_pieces.hpp"

using homosub_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  homosub_fuzz::fuzz_input input(data, size);
  const common::key_string key = input.dialog_key();
  const std::size_t piece = 1 + input.word() % 4097;
  const std::span<const std::uint8_t> text = input.rest();

  // The vector loop, where this processor runs it (it is then what fastest
  // runs), in pieces of two sizes, gives the plain loop's bytes.
  using path = homosub::substitution_coder::path;
  const auto code_on = [&](path chosen, std::size_t span) {
    homosub::substitution_coder coder(key, chosen);
    const quv_test::coded result = quv_test::code_in_pieces(coder, text, span);
    require(result.within_bounds);
    require(coder.bytes_read() == text.size());
    return result.bytes;
  };
  const std::vector<std::uint8_t> coded = code_on(path::plain, piece);
  require(code_on(path::plain, 4098 - piece) == coded);
  if (homosub::substitution_coder::path_runs(path::avx512)) {
    require(code_on(path::avx512, piece) == coded);
    require(code_on(path::avx512, 4098 - piece) == coded);
  }

  homosub::group_counters counters{};
  std::int64_t bytes_read = 0;
  std::vector<std::uint8_t> by_cycles;
  std::vector<std::uint8_t> kept;
  std::vector<std::int64_t> positions;
  for (const std::uint8_t value : text) {
    const std::optional<std::uint8_t> code =
        homosub::substitution_cycle(value, bytes_read, counters, key);
    require(code.has_value() == !homosub_fuzz::is_dropped(value));
    if (code) {
      by_cycles.push_back(*code);
      kept.push_back(value);
      positions.push_back(bytes_read);
    }
  }
  require(coded == by_cycles);
  require(coded.size() == kept.size());

  const homosub::unsubstitution_result decoded = homosub::unsubstitute(coded, key, positions);
  require(decoded.error == homosub::unsubstitution_error::none);
  require(decoded.bytes == kept);
  return 0;
}
