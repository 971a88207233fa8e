#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/kernel_array.hpp"

namespace homosub {

enum class entry_kind : std::uint8_t { single, group, dropped };

struct substitution_entry {
  entry_kind kind = entry_kind::dropped;
  std::uint8_t code = 0;        // single: the one code
  std::uint8_t first_code = 0;  // group: lowest of its consecutive codes
  std::int32_t group_size = 0;  // group: 4 to 6
  std::int32_t counter = -1;    // group: its slot in group_counters
};

inline constexpr std::int32_t group_count = 15;

// How far each homophone group has rotated; all 0 at the start of a file.
// A kernel array: the kernels carry the counters on.
using group_counters = common::kernel_array<std::int32_t, group_count>;

namespace detail {

// Coded characters are the bytes 0x00 to 0x5A and the letters 'a' to 'z'.
inline constexpr std::int32_t coded_count = 0x5B + 26;

constexpr std::uint8_t coded_value(std::int32_t rank) {
  return static_cast<std::uint8_t>(rank < 0x5B ? rank : 0x61 + (rank - 0x5B));
}

// The space and the seven most frequent letters of English text own groups,
// the more frequent the larger; both cases of a letter get the same size.
constexpr std::int32_t group_size_of(std::uint8_t value) {
  std::uint8_t lower = value;
  if (value >= 'A' && value <= 'Z') {
    lower = static_cast<std::uint8_t>(value - 'A' + 'a');
  }
  switch (lower) {
    case ' ':
    case 'e':
      return 6;
    case 't':
    case 'a':
    case 'o':
      return 5;
    case 'i':
    case 'n':
    case 's':
      return 4;
    default:
      return 1;
  }
}

// The codes are laid out as consecutive blocks from 0x50 upwards: block r
// belongs to the coded character of rank (r * 47) mod 117, and takes one code,
// or group_size codes for a group character. 47 is prime to 117, so every
// character gets exactly one block and no two characters share a code; the
// last block ends at 0xFD.
inline constexpr std::int32_t layout_stride = 47;
inline constexpr std::int32_t layout_base = 0x50;

constexpr std::array<substitution_entry, 256> make_substitution_table() {
  std::array<substitution_entry, 256> table{};
  std::int32_t next_code = layout_base;
  for (std::int32_t block = 0; block < coded_count; ++block) {
    const std::uint8_t value = coded_value(block * layout_stride % coded_count);
    const std::int32_t size = group_size_of(value);
    substitution_entry& entry = table[value];
    if (size == 1) {
      entry.kind = entry_kind::single;
      entry.code = static_cast<std::uint8_t>(next_code);
    } else {
      entry.kind = entry_kind::group;
      entry.first_code = static_cast<std::uint8_t>(next_code);
      entry.group_size = size;
    }
    next_code += size;
  }
  // Counters in byte order of their characters.
  std::int32_t counter = 0;
  for (substitution_entry& entry : table) {
    if (entry.kind == entry_kind::group) {
      entry.counter = counter++;
    }
  }
  return table;
}

}  // namespace detail

// One entry per input byte value.
inline constexpr std::array<substitution_entry, 256> substitution_table =
    detail::make_substitution_table();

// Who owns each code: the character it stands for and, for a group's code,
// its place in the group (0 for a single's). No character owns the codes
// that neither a single nor a group takes.
struct code_owner {
  bool owned = false;
  std::uint8_t value = 0;
  std::int32_t rotation = 0;
};

namespace detail {

constexpr std::array<code_owner, 256> make_code_owners() {
  std::array<code_owner, 256> owners{};
  for (std::size_t value = 0; value < substitution_table.size(); ++value) {
    const substitution_entry& entry = substitution_table[value];
    const std::int32_t codes = entry.kind == entry_kind::group    ? entry.group_size
                               : entry.kind == entry_kind::single ? 1
                                                                  : 0;
    const std::uint8_t first = entry.kind == entry_kind::group ? entry.first_code : entry.code;
    for (std::int32_t k = 0; k < codes; ++k) {
      owners[static_cast<std::size_t>(first + k)] = {true, static_cast<std::uint8_t>(value), k};
    }
  }
  return owners;
}

constexpr std::array<std::uint8_t, group_count> make_group_characters() {
  std::array<std::uint8_t, group_count> characters{};
  for (std::size_t value = 0; value < substitution_table.size(); ++value) {
    if (substitution_table[value].kind == entry_kind::group) {
      characters[static_cast<std::size_t>(substitution_table[value].counter)] =
          static_cast<std::uint8_t>(value);
    }
  }
  return characters;
}

}  // namespace detail

// One entry per code value.
inline constexpr std::array<code_owner, 256> code_owners = detail::make_code_owners();

// The character of each group counter, by the counter's slot.
inline constexpr std::array<std::uint8_t, group_count> group_characters =
    detail::make_group_characters();

}  // namespace homosub
