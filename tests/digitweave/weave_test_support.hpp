#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "digitweave/bit_packer.hpp"
#include "test_random.hpp"

namespace digitweave_test {

using quv_test::random_bytes;
using quv_test::seed_note;
using quv_test::test_seed;

// A digit stream of `size` random digits, for streams other than pi.
inline std::vector<std::int32_t> random_digits(std::mt19937_64& rng, std::size_t size) {
  std::vector<std::int32_t> digits(size);
  for (auto& digit : digits) {
    digit = static_cast<std::int32_t>(rng() % 10);
  }
  return digits;
}

struct woven {
  std::vector<std::uint8_t> bytes;
  std::size_t by_code = 0;  // how many of them code() wrote; close() wrote the rest
};

// Codes the whole input with one code() and one close().
inline woven weave(std::span<const std::uint8_t> input,
                   std::span<const std::int32_t> digits = digitweave::digit_stream) {
  digitweave::weave_coder coder(digits);
  woven result;
  result.bytes.resize(coder.code_bound(input.size()) + coder.close_bound());
  result.by_code = coder.code(input, result.bytes.data());
  result.bytes.resize(result.by_code + coder.close(result.bytes.data() + result.by_code));
  return result;
}

}  // namespace digitweave_test
