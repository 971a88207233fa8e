// Codes the input in pieces of two sizes, and checks it against
// coding byte by byte, the output length, and decoding at the positions of
// the kept bytes.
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

  homosub::substitution_coder coder(key);
  std::vector<std::uint8_t> coded;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const auto part = text.subspan(at, std::min(piece, text.size() - at));
    std::vector<std::uint8_t> buffer(coder.code_bound(part.size()));
    const std::size_t written = coder.code(part, buffer.data());
    require(written <= buffer.size());
    coded.insert(coded.end(), buffer.begin(),
                 buffer.begin() + static_cast<std::ptrdiff_t>(written));
  }
  require(coder.close_bound() == 0 && coder.close(nullptr) == 0);
  require(coder.bytes_read() == text.size());
  homosub::substitution_coder sized(key);
  const quv_test::coded in_pieces = quv_test::code_in_pieces(sized, text, 4098 - piece);
  require(in_pieces.within_bounds && in_pieces.bytes == coded);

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
