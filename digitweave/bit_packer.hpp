#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/stream_coder.hpp"
#include "digitweave/digit_stream.hpp"

namespace digitweave {

struct composed_byte {
  std::uint8_t value;
  std::int32_t length;  // the digit's code length L
};

// Bit 7 of `lead`, then the digit's code, then lead's bits 6 and down moved
// right by L; lead's lowest L bits fall off.
constexpr composed_byte compose_byte(std::uint8_t lead, std::int32_t digit) {
  const coded_digit code = digit_code(digit);
  const auto shifted = static_cast<std::uint8_t>(lead << 1) >> (code.length + 1);
  return {static_cast<std::uint8_t>((lead & 0x80) | code.mask | shifted), code.length};
}

// The packer's state between cycles: the data bits taken but not yet written
// (at most 7, from bit 7 of carry_bits down, the bits below them 0) and the
// number of output bytes written.
struct pack_state {
  std::uint8_t current_byte = 0;  // the input byte taken last, tweaked
  std::uint8_t carry_bits = 0;
  std::int32_t carry_count = 0;
  std::uint64_t digit_index = 0;
};

// Which loop writes the groups of output bytes: the fastest this CPU runs
// well, or the plain one everywhere; both give the same bytes.
enum class pack_path { fastest, plain };

// Tweaks the input bytes by their place in the file and writes their bits,
// in order, into output bytes that each carry the code of the next digit
// right below bit 7. Feed every span of the input in file order, then close()
// once; the coder is not reused after close().
class weave_coder final : public common::stream_coder {
 public:
  // 1 to 716 digits, each 0 to 9; output byte k takes digits[k mod size].
  explicit weave_coder(std::span<const std::int32_t> digits = digit_stream,
                       pack_path path = pack_path::fastest);

  std::size_t code_bound(std::size_t n) const override { return 2 * n; }
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override;
  std::size_t close_bound() const override { return 2; }
  std::size_t close(std::uint8_t* out) override;

  const pack_state& state() const { return state_; }
  std::uint64_t bytes_read() const { return bytes_read_; }
  // Whether this coder deposits each group's bits at once (BMI2 pdep).
  bool deposits() const { return deposit_; }
  // Whether this CPU has a fast pdep: BMI2, and on AMD Zen 3 or later.
  static bool deposit_available();

 private:
  // A group writes this many bytes from one refill of the bit accumulator.
  static constexpr std::int32_t group = 8;
  // Room for one period (repeated up to a group's length when the stream is
  // shorter) and a group more, so that a group never wraps.
  static constexpr std::size_t lanes = static_cast<std::size_t>(digit_count + group);

  std::size_t weave_cycle(std::span<const std::uint8_t> in, std::uint8_t* out);
  std::size_t weave_close(std::uint8_t* out);

  // For each output byte of the period: its digit's row of composed bytes,
  // the data bits it takes, and, for a group starting there, where in the
  // accumulator each of the group's bytes finds its bits and how many bits
  // the group takes together.
  std::array<const std::uint8_t*, lanes> rows_{};
  std::array<std::uint8_t, lanes> widths_{};
  std::array<std::uint8_t, lanes * group> group_offsets_{};
  std::array<std::uint8_t, lanes> group_widths_{};
  // For a group starting there, as one big-endian word of its 8 bytes: the
  // places of its data bits, and its code bits.
  std::array<std::uint64_t, lanes> group_masks_{};
  std::array<std::uint64_t, lanes> group_codes_{};
  bool deposit_ = false;
  std::int32_t period_ = 0;
  std::int32_t lane_index_ = 0;  // digit_index mod period_
  pack_state state_;
  std::uint64_t bytes_read_ = 0;
};

// The number of output bytes for n input bytes, n below 2^61.
std::uint64_t woven_length(std::uint64_t n);
std::uint64_t woven_length(std::uint64_t n, std::span<const std::int32_t> digits);

}  // namespace digitweave
