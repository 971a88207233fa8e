// The scalar kernel, which runs everywhere: a byte at a time through two
// tables, without a branch on the byte.

#include "common/kernel_array.hpp"
#include "homosub/kernels/kernels.hpp"

namespace homosub::scalar {
namespace {

// An entry: the next code in the low byte, 1 in the high byte if it is kept.
constexpr std::uint16_t kept(std::int32_t code) {
  return static_cast<std::uint16_t>(code | 0x100);
}

// The lowest code that no character owns: the dropped values stay on it,
// unkept.
constexpr std::uint8_t nowhere = [] {
  std::size_t code = 0;
  while (code_owners[code].owned) {
    ++code;
  }
  return static_cast<std::uint8_t>(code);
}();

// By input value, its entry while every group counter is 0.
constexpr common::kernel_array<std::uint16_t, 256> starting_entries = [] {
  common::kernel_array<std::uint16_t, 256> entries{};
  for (std::size_t value = 0; value < substitution_table.size(); ++value) {
    const substitution_entry& entry = substitution_table[value];
    entries[value] = entry.kind == entry_kind::single  ? kept(entry.code)
                     : entry.kind == entry_kind::group ? kept(entry.first_code)
                                                       : nowhere;
  }
  return entries;
}();

// By code, the entry of its owner once the code is taken: the same code for
// a single, the group's next code for a group's.
constexpr common::kernel_array<std::uint16_t, 256> successors = [] {
  common::kernel_array<std::uint16_t, 256> next{};
  for (std::size_t code = 0; code < code_owners.size(); ++code) {
    const code_owner& owner = code_owners[code];
    const substitution_entry& entry = substitution_table[owner.value];
    if (!owner.owned) {
      next[code] = nowhere;
    } else if (entry.kind == entry_kind::single) {
      next[code] = kept(entry.code);
    } else {
      next[code] = kept(entry.first_code + (owner.rotation + 1) % entry.group_size);
    }
  }
  return next;
}();

// By group counter: its character and the group's first code.
struct group_firsts {
  common::kernel_array<std::uint8_t, group_count> characters;
  common::kernel_array<std::uint8_t, group_count> codes;
};

constexpr group_firsts groups = [] {
  group_firsts firsts{};
  for (std::size_t g = 0; g < group_count; ++g) {
    firsts.characters[g] = group_characters[g];
    firsts.codes[g] = substitution_table[group_characters[g]].first_code;
  }
  return firsts;
}();

}  // namespace

// Every byte's mixed code is written, and the output only moves on for bytes
// that are kept, so random input with many dropped bytes costs no
// mispredicted branches.
coded_span encode(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                  group_counters& counters, const key_row& key, std::uint64_t place) {
  common::kernel_array<std::uint16_t, 256> entries = starting_entries;
  for (std::size_t g = 0; g < group_count; ++g) {
    entries[groups.characters[g]] = kept(groups.codes[g] + counters[g]);
  }
  std::uint8_t* written = out;
  for (std::size_t done = 0; done < n;) {
    const std::size_t stretch = common::least(n - done, common::key_addends::max_stretch);
    const std::uint8_t* const addends = key.addends + (place + done) % key.period;
    for (std::size_t i = 0; i < stretch; ++i) {
      const std::uint8_t value = in[done + i];
      const std::uint16_t entry = entries[value];
      entries[value] = successors[entry & 0xFF];
      *written = static_cast<std::uint8_t>(entry + addends[i]);
      written += entry >> 8;
    }
    done += stretch;
  }
  for (std::size_t g = 0; g < group_count; ++g) {
    counters[g] = (entries[groups.characters[g]] & 0xFF) - groups.codes[g];
  }
  return {n, static_cast<std::size_t>(written - out)};
}

}  // namespace homosub::scalar
