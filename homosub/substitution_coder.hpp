#pragma once

// homosub's coder. The program runs substitution_coder on path::fastest: the
// AVX-512 loop (substitution_coder_avx512.cpp) where the processor has
// AVX-512 VBMI2, the plain loop elsewhere. The tests hold every path to the
// plain loop, and the plain loop to substitution_cycle, a byte at a time.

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
  // Which loop code() runs: fastest is the AVX-512 loop where path_runs
  // says so and the plain loop elsewhere; tests and benchmarks name a path
  // to hold it against the plain one. A path that cannot run here runs the
  // plain loop.
  enum class path : std::uint8_t { fastest, avx512, plain };

  explicit substitution_coder(const common::key_string& key, path chosen = path::fastest);

  std::size_t code_bound(std::size_t n) const override { return n; }
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override;
  std::size_t close_bound() const override { return 0; }
  std::size_t close(std::uint8_t* /*out*/) override { return 0; }

  // Input bytes taken so far, dropped bytes included.
  std::uint64_t bytes_read() const { return bytes_read_; }

  // How many input bytes were dropped, of how many, when any were: the
  // output cannot give them back.
  std::string end_note() const override;

  // Whether this build and processor can run `chosen` (fastest and plain
  // always can).
  static bool path_runs(path chosen);

 private:
  // A byte at a time, any length.
  std::size_t code_plain(std::span<const std::uint8_t> in, std::uint8_t* out);
  // 64 input bytes at a time, any length of at least 64. Defined only where
  // the x86-64 vector paths are built.
  std::size_t code_avx512(std::span<const std::uint8_t> in, std::uint8_t* out);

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
  std::uint64_t bytes_written_ = 0;
  bool avx512_ = false;
};

}  // namespace homosub
