// substitution_coder's plain loop, the reference its AVX-512 loop is held
// to, and the choice between them; substitution_cycle, the byte-at-a-time
// form that both are tested against.
#include "homosub/substitution_coder.hpp"

#include "common/cpu_features.hpp"

#include <algorithm>
#include <string>

#include "homosub/byte_key_mix.hpp"

namespace homosub {

std::optional<std::uint8_t> substitution_cycle(std::uint8_t value, std::int64_t& bytes_read,
                                               group_counters& counters,
                                               const common::key_string& key) {
  ++bytes_read;
  std::optional<std::uint8_t> code = substitute_byte(value, counters);
  if (code) {
    mix_key_byte(*code, bytes_read, key);
  }
  return code;
}

namespace {

constexpr std::uint16_t kept(std::int32_t code) {
  return static_cast<std::uint16_t>(code | 0x100);
}

// A code that no character owns: the dropped values stay on it, unkept.
constexpr std::uint8_t unowned_code() {
  std::array<bool, 256> owned{};
  for (const substitution_entry& entry : substitution_table) {
    if (entry.kind == entry_kind::single) {
      owned[entry.code] = true;
    }
    for (std::int32_t k = 0; entry.kind == entry_kind::group && k < entry.group_size; ++k) {
      owned[static_cast<std::size_t>(entry.first_code + k)] = true;
    }
  }
  std::size_t code = 0;
  while (owned[code]) {
    ++code;
  }
  return static_cast<std::uint8_t>(code);
}

constexpr std::uint8_t nowhere = unowned_code();

}  // namespace

bool substitution_coder::path_runs(path chosen) {
  return chosen != path::avx512 || (QUV_X86_PATHS && common::worth_preferring(common::needs(
                                                         common::instruction_set::avx512bw,
                                                         common::instruction_set::avx512vbmi2)));
}

substitution_coder::substitution_coder(const common::key_string& key, path chosen)
    : avx512_(chosen != path::plain && path_runs(path::avx512)) {
  current_.fill(nowhere);
  successor_[nowhere] = nowhere;
  for (std::size_t value = 0; value < substitution_table.size(); ++value) {
    const substitution_entry& entry = substitution_table[value];
    if (entry.kind == entry_kind::single) {
      current_[value] = kept(entry.code);
      successor_[entry.code] = kept(entry.code);
    } else if (entry.kind == entry_kind::group) {
      current_[value] = kept(entry.first_code);
      for (std::int32_t k = 0; k < entry.group_size; ++k) {
        successor_[static_cast<std::size_t>(entry.first_code + k)] =
            kept(entry.first_code + (k + 1) % entry.group_size);
      }
    }
  }

  // Offsets 0, 1, 2, ... add, subtract, add, ... the key codes in turn;
  // subtracting c is adding 256 - c.
  const auto length = static_cast<std::int32_t>(key.length());
  const std::int32_t period = length % 2 == 0 ? std::max(length, 2) : 2 * length;
  addend_count_ = addend_run / period * period;
  for (std::int32_t offset = 0; offset < addend_count_ + addend_slack; ++offset) {
    const std::uint8_t key_byte = length == 0 ? 0 : key[static_cast<std::size_t>(offset % length)];
    addends_[static_cast<std::size_t>(offset)] =
        offset % 2 == 0 ? key_byte : static_cast<std::uint8_t>(-key_byte);
  }
}

// Branchless over the input: every byte's mixed code is written, and the
// output only moves on for bytes that are kept, so random input with many
// dropped bytes costs no mispredicted branches.
std::size_t substitution_coder::code_plain(std::span<const std::uint8_t> in, std::uint8_t* out) {
  const std::uint8_t* next = in.data();
  const std::uint8_t* const end = next + in.size();
  std::uint8_t* written = out;
  std::int32_t index = addend_index_;
  while (next != end) {
    const auto run = static_cast<std::ptrdiff_t>(std::min<std::size_t>(
        static_cast<std::size_t>(end - next), static_cast<std::size_t>(addend_count_ - index)));
    const std::uint8_t* addend = addends_.data() + index;
    for (std::ptrdiff_t i = 0; i < run; ++i) {
      const std::uint8_t value = next[i];
      const std::uint16_t entry = current_[value];
      current_[value] = successor_[entry & 0xFF];
      *written = static_cast<std::uint8_t>(entry + addend[i]);
      written += entry >> 8;
    }
    next += run;
    index += static_cast<std::int32_t>(run);
    if (index == addend_count_) {
      index = 0;
    }
  }
  addend_index_ = index;
  bytes_read_ += in.size();
  return static_cast<std::size_t>(written - out);
}

// Spans of a block or more go to the AVX-512 loop where it runs; shorter ones
// would not pay for its setup.
std::size_t substitution_coder::code(std::span<const std::uint8_t> in, std::uint8_t* out) {
#if QUV_X86_PATHS
  const std::size_t written =
      avx512_ && in.size() >= 64 ? code_avx512(in, out) : code_plain(in, out);
#else
  const std::size_t written = code_plain(in, out);
#endif
  bytes_written_ += written;
  return written;
}

// Dropped bytes are input bytes that gave no output byte.
std::string substitution_coder::end_note() const {
  // Cannot go below zero, since a kernel writes at most one byte per input byte.
  const std::uint64_t dropped = bytes_read_ - bytes_written_;
  if (dropped == 0) {
    return {};
  }
  return std::to_string(dropped) + " of " + std::to_string(bytes_read_) + " input bytes " +
         (dropped == 1 ? "was" : "were") + " dropped and cannot be recovered from this file\n";
}

}  // namespace homosub
