#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/chunk_coder.hpp"
#include "common/key_string.hpp"
#include "common/stream_coder.hpp"
#include "homosub/substitution.hpp"

namespace homosub {

// One byte of the input taken one at a time: raises `bytes_read`, substitutes
// the byte and mixes its code with the key byte of that position. The plain
// form of what substitution_coder does a span at a time.
std::optional<std::uint8_t> substitution_cycle(std::uint8_t value, std::int64_t& bytes_read,
                                               group_counters& counters,
                                               const common::key_string& key);

// The coder of a whole file: one code byte for every input byte that is not
// dropped. Its group counters start at 0 and its position at the file's start.
class substitution_coder final : public common::stream_coder {
 public:
  // Which loop code() runs: the widest this CPU has, or always the plain
  // one, so that tests can hold the two against each other.
  enum class path : std::uint8_t { fastest, plain };

  explicit substitution_coder(const common::key_string& key, path chosen = path::fastest);

  std::size_t code_bound(std::size_t n) const override { return n; }
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override;
  std::size_t close_bound() const override { return 0; }
  std::size_t close(std::uint8_t* /*out*/) override { return 0; }

  // For coding chunks on several threads (common::parallel_chunks): a chunk
  // moves each group on by its count of the group's value, and the key by
  // its length.
  using survey_type = common::value_counts;
  static constexpr std::size_t chunk_multiple = 1;
  // Coding (with the survey) is some three times slower than writing the
  // output, which is at most as long as the input (measured).
  static constexpr std::size_t useful_lanes = 6;
  static void survey(std::span<const std::uint8_t> in, survey_type& counts);
  // Leaves the coder as code(in, ...) would, given survey(in, counts).
  void skip(std::span<const std::uint8_t> in, const survey_type& counts);
  // Takes where `other` stands; both were made with the same key and path.
  void take_state(const substitution_coder& other) {
    current_ = other.current_;
    addend_index_ = other.addend_index_;
    bytes_read_ = other.bytes_read_;
  }

  // Input bytes taken so far, dropped bytes included.
  std::uint64_t bytes_read() const { return bytes_read_; }

  // Whether path::fastest runs a vector loop on this CPU.
  static bool has_vector_path();

 private:
  // A byte at a time, any length.
  std::size_t code_plain(std::span<const std::uint8_t> in, std::uint8_t* out);
  // 64 input bytes at a time; `in` holds a whole number of blocks. Defined
  // only where the vector loop is built.
  std::size_t code_blocks(std::span<const std::uint8_t> in, std::uint8_t* out);

  // The key addends repeat with period lcm(2, length); this many are kept in
  // a row so that the inner loop runs without a wrap test.
  static constexpr std::int32_t addend_run = 14 * 16;
  // The vector loop reads 64 addends from any index below addend_count_.
  static constexpr std::int32_t addend_slack = 64;

  // By input value: its next code in the low byte, 1 in the high byte if it
  // is kept. By code: the entry that follows it, the next code of its group.
  std::array<std::uint16_t, 256> current_{};
  std::array<std::uint16_t, 256> successor_{};
  std::array<std::uint8_t, addend_run + addend_slack> addends_{};
  std::int32_t addend_count_ = 0;  // a whole number of periods
  std::int32_t addend_index_ = 0;
  std::uint64_t bytes_read_ = 0;
  bool vector_ = false;
};

}  // namespace homosub
