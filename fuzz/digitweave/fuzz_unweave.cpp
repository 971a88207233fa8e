// Unweaves arbitrary bytes; whatever it accepts must weave back to the same
// bytes on every path that this processor runs.

#include <algorithm>
#include <array>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte picks the stream: one digit repeated (0 to 9), a short
  // mixed one, or the digits of pi, which random bytes rarely get past.
  const std::uint8_t pick = data[0] % 12;
  std::array<std::int32_t, 1> one{pick % 10};
  constexpr std::array<std::int32_t, 5> mixed{0, 9, 4, 1, 7};
  std::span<const std::int32_t> digits = digitweave::digit_stream;
  if (pick < 10) {
    digits = one;
  } else if (pick == 10) {
    digits = mixed;
  }
  const auto woven = std::span<const std::uint8_t>(data + 1, size - 1);

  const auto result = digitweave::unweave(woven, digits);
  if (result.error != digitweave::unweave_error::none) {
    check(result.offset <= woven.size());
    return 0;
  }
  for (const auto path :
       {digitweave::pack_path::plain, digitweave::pack_path::pdep, digitweave::pack_path::vbmi}) {
    if (!digitweave::weave_coder::path_runs(path)) {
      continue;
    }
    digitweave::weave_coder coder(digits, path);
    const quv_test::coded again = quv_test::code_in_pieces(coder, result.bytes);
    check(again.within_bounds);
    check(std::equal(woven.begin(), woven.end(), again.bytes.begin(), again.bytes.end()));
  }
  return 0;
}
