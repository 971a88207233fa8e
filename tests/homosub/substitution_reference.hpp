#pragma once

// homosub's reference: the coder's rules a byte at a time, as they read.
// Each byte read raises the count of bytes read; it is substituted (a group
// character taking its group's next code); a code is then mixed with the key
// byte of its input position, added at even offsets and subtracted at odd
// ones. Every kernel is held to it. No test framework: the fuzz targets use
// it too.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/key_string.hpp"
#include "homosub/substitution.hpp"

namespace homosub_reference {

// Mixes one key code into `code_byte`, chosen by the 1-based input position
// of the byte that gave the code; a null key leaves the byte unchanged.
inline void mix_key_byte(std::uint8_t& code_byte, std::int64_t position,
                         const common::key_string& key) {
  if (key.empty()) {
    return;
  }
  const std::int64_t offset = position - 1;
  const std::uint8_t key_byte = key[static_cast<std::uint64_t>(offset) % key.length()];
  if (offset % 2 == 0) {
    code_byte = static_cast<std::uint8_t>(code_byte + key_byte);
  } else {
    code_byte = static_cast<std::uint8_t>(code_byte - key_byte);
  }
}

// The code of `value`, advancing its group's counter, or no code for a
// dropped byte (then nothing changes).
inline std::optional<std::uint8_t> substitute_byte(std::uint8_t value,
                                                   homosub::group_counters& counters) {
  const homosub::substitution_entry& entry = homosub::substitution_table[value];
  switch (entry.kind) {
    case homosub::entry_kind::single:
      return entry.code;
    case homosub::entry_kind::group: {
      std::int32_t& counter = counters[static_cast<std::size_t>(entry.counter)];
      const auto code = static_cast<std::uint8_t>(entry.first_code + counter);
      if (++counter == entry.group_size) {
        counter = 0;
      }
      return code;
    }
    case homosub::entry_kind::dropped:
      break;
  }
  return std::nullopt;
}

// One cycle of the processing loop: takes one byte, substitutes it and mixes
// its code; no code for a dropped byte.
inline std::optional<std::uint8_t> substitution_cycle(std::uint8_t value, std::int64_t& bytes_read,
                                                      homosub::group_counters& counters,
                                                      const common::key_string& key) {
  ++bytes_read;
  std::optional<std::uint8_t> code = substitute_byte(value, counters);
  if (code) {
    mix_key_byte(*code, bytes_read, key);
  }
  return code;
}

// A whole file, cycle by cycle.
inline std::vector<std::uint8_t> encode(std::span<const std::uint8_t> input,
                                        const common::key_string& key) {
  homosub::group_counters counters{};
  std::int64_t bytes_read = 0;
  std::vector<std::uint8_t> out;
  for (const std::uint8_t value : input) {
    if (const std::optional<std::uint8_t> code =
            substitution_cycle(value, bytes_read, counters, key)) {
      out.push_back(*code);
    }
  }
  return out;
}

}  // namespace homosub_reference
