#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

#include "common/cpu_features.hpp"
#include "common/key_string.hpp"
#include "phicode/decoder.hpp"
#include "phicode/encoder.hpp"
#include "tests/support/code_in_pieces.hpp"

namespace phicode_fuzz {

inline void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Takes the first byte of `data` (0 when there is none) and moves past it.
inline std::uint8_t take(std::span<const std::uint8_t>& data) {
  if (data.empty()) {
    return 0;
  }
  const std::uint8_t byte = data[0];
  data = data.subspan(1);
  return byte;
}

// A key the key entry dialog could give, from the head of the input: one byte
// for the length (0 to 7), then one for each code (1 to 255, never 13).
inline common::key_string take_key(std::span<const std::uint8_t>& data) {
  std::array<std::uint8_t, common::key_string::max_length> codes{};
  const std::size_t length = take(data) % (common::key_string::max_length + 1);
  for (std::size_t i = 0; i < length; ++i) {
    const int code = 1 + take(data) % 254;
    codes[i] = static_cast<std::uint8_t>(code >= 13 ? code + 1 : code);
  }
  return common::key_string(std::span<const std::uint8_t>(codes.data(), length));
}

// Feeds `input` to `coder` in pieces whose sizes (0 to 63, 0 meaning the
// rest at once) follow `piece_seed`; seed 0 codes it in one go.
inline std::vector<std::uint8_t> code_in_pieces(common::stream_coder& coder,
                                                std::span<const std::uint8_t> input,
                                                std::uint64_t piece_seed) {
  quv_test::coded out =
      quv_test::code_in_pieces_by(coder, input, [&piece_seed](std::size_t, std::size_t) {
        const std::size_t size = piece_seed & 63;
        piece_seed = piece_seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return size;
      });
  check(out.within_bounds);
  return std::move(out.bytes);
}

// Calls `each` with every kernel of `Coder` that this processor runs.
template <class Coder, class Each>
void for_each_kernel(Each each) {
  for (const typename Coder::kernel& kernel : Coder::kernels()) {
    if (common::can_run(kernel.needs)) {
      each(kernel);
    }
  }
}

}  // namespace phicode_fuzz
