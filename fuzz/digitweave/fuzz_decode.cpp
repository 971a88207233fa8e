// Feeds arbitrary bytes to every decoder kernel that this processor runs:
// each agrees with the rule-by-rule way back on whether and where the bytes
// stop decoding, and whatever decodes weaves back to the same bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "common/cpu_features.hpp"
#include "digitweave/decoder.hpp"
#include "digitweave/encoder.hpp"
#include "tests/digitweave/weave_reference.hpp"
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
  // The first byte picks the span size; the rest is the woven file.
  const std::size_t span = 1 + std::size_t{data[0]} * 3;
  const auto woven = std::span<const std::uint8_t>(data + 1, size - 1);
  const digitweave_reference::unwoven expected = digitweave_reference::unweave(woven);

  for (const digitweave::decoder::kernel& kernel : digitweave::decoder::kernels()) {
    if (!common::can_run(kernel.needs)) {
      continue;
    }
    digitweave::decoder decoder(kernel);
    const quv_test::coded back = quv_test::code_in_pieces(decoder, woven, span);
    check(back.within_bounds);
    if (expected.error != digitweave_reference::fault::none) {
      check(decoder.failure() ==
            "not digitweave output, or damaged, at byte " + std::to_string(expected.offset));
      continue;
    }
    check(!decoder.failure() && back.bytes == expected.out);
    digitweave::encoder again;
    const quv_test::coded rewoven = quv_test::code_in_pieces(again, back.bytes);
    check(std::equal(woven.begin(), woven.end(), rewoven.bytes.begin(), rewoven.bytes.end()));
  }
  return 0;
}
