#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "digitweave/bit_packer.hpp"

namespace digitweave_test {

// A seed from the environment (DIGITWEAVE_SEED) to replay a failure, else a fresh one.
inline std::uint64_t test_seed() {
  if (const char* text = std::getenv("DIGITWEAVE_SEED")) {
    return std::strtoull(text, nullptr, 10);
  }
  return (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
}

inline std::string seed_note(std::uint64_t seed) {
  return "seed " + std::to_string(seed) + " (replay with DIGITWEAVE_SEED=" + std::to_string(seed) +
         ")";
}

inline std::vector<std::uint8_t> random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(rng());
  }
  return bytes;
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
