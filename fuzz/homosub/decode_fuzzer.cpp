// Feeds the decoder arbitrary codes, keys and position lists. Whatever it
// decodes must code back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.hpp"
#include "homosub/substitution_coder.hpp"
#include "homosub/unsubstitution.hpp"
#include "tests/support/code_in_pieces.hpp"

using homosub::unsubstitution_error;
using homosub_fuzz::require;

namespace {

// Codes the decoded bytes at their positions, a dropped byte in every gap.
std::vector<std::uint8_t> recode(const common::key_string& key,
                                 const std::vector<std::uint8_t>& bytes,
                                 const std::vector<std::int64_t>& positions) {
  std::vector<std::uint8_t> input;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    input.resize(static_cast<std::size_t>(positions[i]) - 1, 0x80);
    input.push_back(bytes[i]);
  }
  homosub::substitution_coder coder(key);
  return quv_test::code_in_pieces(coder, input).bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  homosub_fuzz::fuzz_input input(data, size);
  const std::uint8_t mode = input.byte();

  // Any key at all, codes 0 and 13 included.
  std::array<std::uint8_t, common::key_string::max_length> codes{};
  const std::size_t length = input.byte() % (common::key_string::max_length + 1);
  for (std::uint8_t& code : codes) {
    code = input.byte();
  }
  const common::key_string key(std::span<const std::uint8_t>(codes.data(), length));

  std::vector<std::int64_t> positions;
  const std::size_t position_count = input.byte() % 64;
  if (mode % 3 == 1) {
    // Arbitrary 64-bit positions: negative, repeated, falling, huge.
    for (std::size_t i = 0; i < position_count; ++i) {
      std::uint64_t raw = 0;
      for (int k = 0; k < 8; ++k) {
        raw = raw << 8 | input.byte();
      }
      positions.push_back(static_cast<std::int64_t>(raw));
    }
  } else if (mode % 3 == 2) {
    // Rising positions with small gaps, one per code, so decoding gets far.
    std::int64_t position = 0;
    for (std::size_t i = 0; i < position_count; ++i) {
      position += 1 + input.byte() % 4;
      positions.push_back(position);
    }
  }
  const std::span<const std::uint8_t> coded = input.rest();

  const homosub::unsubstitution_result result = mode % 3 == 0
                                                    ? homosub::unsubstitute(coded, key)
                                                    : homosub::unsubstitute(coded, key, positions);

  if (result.error == unsubstitution_error::none) {
    require(result.bytes.size() == coded.size());
    for (const std::uint8_t value : result.bytes) {
      require(!homosub_fuzz::is_dropped(value));
    }
    if (mode % 3 == 0) {
      for (std::size_t i = 0; i < coded.size(); ++i) {
        positions.push_back(static_cast<std::int64_t>(i) + 1);
      }
    }
    // Far positions would need an input too large to build.
    if (positions.empty() || positions.back() <= (1 << 16)) {
      require(recode(key, result.bytes, positions) ==
              std::vector<std::uint8_t>(coded.begin(), coded.end()));
    }
  } else if (result.error == unsubstitution_error::unowned_code ||
             result.error == unsubstitution_error::out_of_rotation) {
    require(result.error_index < coded.size());
    require(result.bytes.size() == result.error_index);
  } else {
    require(result.bytes.empty());
  }
  return 0;
}
