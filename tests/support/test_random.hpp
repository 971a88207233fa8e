#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/key_string.hpp"

// Random test data that a failure can replay: every random test prints its
// seed, and QUV_TEST_SEED=<seed> runs it again with the same data.
namespace quv_test {

inline std::uint64_t test_seed() {
  if (const char* fixed = std::getenv("QUV_TEST_SEED")) {
    return std::strtoull(fixed, nullptr, 10);
  }
  return (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
}

inline std::string seed_note(std::uint64_t seed) {
  return "seed " + std::to_string(seed) + " (replay with QUV_TEST_SEED=" + std::to_string(seed) +
         ")";
}

inline std::vector<std::uint8_t> random_bytes(std::mt19937_64& random, std::size_t size) {
  std::vector<std::uint8_t> data(size);
  for (auto& byte : data) {
    byte = static_cast<std::uint8_t>(random() >> 56);
  }
  return data;
}

// Bytes of no particular kind where a test needs no new ones each run: the
// same seed gives the same bytes.
inline std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  return random_bytes(random, size);
}

// A key as typed: each character's code, at most seven.
inline common::key_string make_key(std::string_view typed) {
  if (typed.size() > common::key_string::max_length) {
    std::abort();  // no key the dialog gives is longer
  }
  std::vector<std::uint8_t> codes(typed.begin(), typed.end());
  return common::key_string(codes);
}

// A key of the given codes, at most seven.
inline common::key_string make_key(std::initializer_list<std::uint8_t> codes) {
  const std::string typed(codes.begin(), codes.end());
  return make_key(std::string_view(typed));
}

// A key the key entry dialog could give: codes 1 to 255, never 13.
inline common::key_string random_key(std::mt19937_64& random, std::int32_t length) {
  std::vector<std::uint8_t> codes(static_cast<std::size_t>(length));
  std::uniform_int_distribution<int> code(1, 254);
  for (std::uint8_t& c : codes) {
    const int value = code(random);
    c = static_cast<std::uint8_t>(value >= 13 ? value + 1 : value);
  }
  return common::key_string(codes);
}

}  // namespace quv_test
