#pragma once

// Interim decoder: a plain loop with the checks of homosub::unsubstitute,
// for a null key or an input without dropped bytes, until the searching
// decoder lands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/key_string.hpp"
#include "common/stream_coder.hpp"
#include "homosub/substitution.hpp"

namespace homosub {

class unsubstitution_coder final : public common::stream_coder {
 public:
  explicit unsubstitution_coder(const common::key_string& key) : key_(key) {
    for (std::size_t value = 0; value < substitution_table.size(); ++value) {
      const substitution_entry& entry = substitution_table[value];
      if (entry.kind == entry_kind::single) {
        owners_[entry.code] = {true, static_cast<std::uint8_t>(value), 0};
      } else if (entry.kind == entry_kind::group) {
        for (std::int32_t k = 0; k < entry.group_size; ++k) {
          owners_[entry.first_code + static_cast<std::size_t>(k)] = {
              true, static_cast<std::uint8_t>(value), k};
        }
      }
    }
  }

  std::size_t code_bound(std::size_t n) const override { return n; }

  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override {
    std::size_t written = 0;
    for (std::size_t i = 0; i < in.size() && !failed_; ++i) {
      if (take(in[i], out[written])) {
        ++written;
      }
    }
    return written;
  }

  std::size_t close_bound() const override { return 0; }
  std::size_t close(std::uint8_t*) override { return 0; }

  std::optional<std::string> failure() const override {
    if (!failed_) {
      return std::nullopt;
    }
    return "wrong key, or not homosub output, or damaged, at byte " + std::to_string(read_);
  }

 private:
  struct code_owner {
    bool owned = false;
    std::uint8_t value = 0;
    std::int32_t rotation = 0;  // place in its group, 0 for a single code
  };

  // One code, taken as standing at the next input position.
  bool take(std::uint8_t code, std::uint8_t& byte) {
    std::uint8_t unmixed = code;
    if (!key_.empty()) {
      const auto key_byte = key_[read_ % key_.length()];
      unmixed = static_cast<std::uint8_t>(read_ % 2 == 0 ? code - key_byte : code + key_byte);
    }
    const code_owner& owner = owners_[unmixed];
    const substitution_entry& entry = substitution_table[owner.value];
    if (!owner.owned) {
      failed_ = true;
      return false;
    }
    if (entry.kind == entry_kind::group) {
      std::int32_t& counter = counters_[static_cast<std::size_t>(entry.counter)];
      if (owner.rotation != counter) {
        failed_ = true;
        return false;
      }
      counter = (counter + 1) % entry.group_size;
    }
    ++read_;
    byte = owner.value;
    return true;
  }

  common::key_string key_;
  std::array<code_owner, 256> owners_{};
  group_counters counters_{};
  std::uint64_t read_ = 0;
  bool failed_ = false;
};

}  // namespace homosub
