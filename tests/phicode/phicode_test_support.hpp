#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/key_string.hpp"
#include "phicode/block_coder.hpp"
#include "phicode/block_key_mix.hpp"
#include "phicode/representation_table.hpp"

namespace phicode_test {

using bytes = std::vector<std::uint8_t>;

inline common::key_string make_key(std::initializer_list<std::uint8_t> codes) {
  common::key_string key;
  for (const std::uint8_t code : codes) {
    key.codes[static_cast<std::size_t>(key.length++)] = code;
  }
  return key;
}

// A row written as the set of its 1 digits, as {1, 4} for 1 + 5.
inline phicode::representation_row row_of(std::initializer_list<std::int32_t> indices) {
  phicode::representation_row row{};
  for (const std::int32_t index : indices) {
    row[static_cast<std::size_t>(index)] = 1;
  }
  return row;
}

inline std::string show(const phicode::representation_row& row) {
  std::string text = "{";
  for (std::size_t k = 0; k < row.size(); ++k) {
    if (row[k] != 0) {
      text += (text.size() > 1 ? ", " : "") + std::to_string(k) + (row[k] == 1 ? "" : "?");
    }
  }
  return text + "}";
}

// A seed to print with every failure; PHICODE_TEST_SEED replays one.
inline std::uint64_t test_seed() {
  if (const char* fixed = std::getenv("PHICODE_TEST_SEED")) {
    return std::strtoull(fixed, nullptr, 10);
  }
  return std::random_device{}();
}

inline std::string seed_note(std::uint64_t seed) {
  return "seed " + std::to_string(seed) + " (replay with PHICODE_TEST_SEED)";
}

// A key the key entry dialog could give: codes 1 to 255, never 13.
inline common::key_string random_key(std::mt19937_64& random, std::int32_t length) {
  common::key_string key;
  key.length = length;
  std::uniform_int_distribution<int> code(1, 254);
  for (std::int32_t i = 0; i < length; ++i) {
    const int value = code(random);
    key.codes[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(value >= 13 ? value + 1 : value);
  }
  return key;
}

inline bytes random_bytes(std::mt19937_64& random, std::size_t size) {
  std::uniform_int_distribution<int> byte(0, 255);
  bytes data(size);
  for (std::uint8_t& b : data) {
    b = static_cast<std::uint8_t>(byte(random));
  }
  return data;
}

// The coder driven the way the processing loop drives it: spans of `piece`
// bytes (all at once for 0), then close().
inline bytes encode(std::span<const std::uint8_t> input, const common::key_string& key,
                    std::size_t piece = 0) {
  phicode::block_coder coder(key);
  bytes out;
  std::size_t done = 0;
  do {
    const std::size_t size =
        piece == 0 ? input.size() - done : std::min(piece, input.size() - done);
    bytes chunk(coder.code_bound(size));
    const std::size_t written = coder.code(input.subspan(done, size), chunk.data());
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(written));
    done += size;
  } while (done < input.size());
  bytes tail(coder.close_bound());
  const std::size_t written = coder.close(tail.data());
  out.insert(out.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(written));
  return out;
}

// The cycle step by step, by the rules alone: read two bytes (zeros past the
// end), flip, advance, pack, mix with bytes_read, write.
inline bytes encode_by_rules(std::span<const std::uint8_t> input, const common::key_string& key) {
  auto table = std::make_unique<phicode::representation_table>();
  bytes out;
  std::int64_t bytes_read = 0;
  const auto length = static_cast<std::int64_t>(input.size());
  do {
    phicode::block b{};
    std::int32_t values[2];
    for (std::int32_t& value : values) {
      value = bytes_read < length ? input[static_cast<std::size_t>(bytes_read)] : 0;
      ++bytes_read;
    }
    for (int half = 0; half < 2; ++half) {
      phicode::flip_top_bit(values[half]);
      phicode::next_representation(values[half], phicode::fib_weights, *table);
      phicode::pack_block(b, (*table)[static_cast<std::size_t>(values[half])],
                          half == 0 ? phicode::block_half::first : phicode::block_half::second);
    }
    phicode::mix_block_key(b, bytes_read, key.length, key.codes);
    out.insert(out.end(), b.begin(), b.end());
  } while (bytes_read < length);
  return out;
}

}  // namespace phicode_test
