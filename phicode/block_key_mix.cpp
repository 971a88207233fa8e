#include "phicode/block_key_mix.hpp"

namespace phicode {

void mix_block_key(block& b, std::int64_t bytes_read, std::int32_t length,
                   const std::array<std::uint8_t, common::key_string::max_length>& codes) {
  if (length <= 0) {
    return;
  }
  // The block's first output offset is 3 * (cycles before it); reducing the
  // cycle count first keeps the product small for any input length.
  const std::int64_t cycles_before = (bytes_read - 2) / 2;
  std::int32_t j = static_cast<std::int32_t>((cycles_before % length) * 3 % length);
  for (std::size_t i = 0; i < b.size(); ++i) {
    const std::uint8_t code = codes[static_cast<std::size_t>(j)];
    b[i] = static_cast<std::uint8_t>(i % 2 == 0 ? b[i] + code : b[i] - code);
    j = j + 1 == length ? 0 : j + 1;
  }
}

}  // namespace phicode
