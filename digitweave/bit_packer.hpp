#pragma once

// The bit packer: weave_coder. The program runs it on pack_path::fastest
// (the VBMI, pdep or plain loop, whichever is quickest on the processor);
// the plain loop is the reference that the tests hold the other two to.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// Where the loops stand in the input and the output (defined with them).
struct pack_cursor;

// Which loop writes the output bytes; every path gives the same bytes.
// fastest: vbmi where the processor has AVX-512 VBMI, else pdep where it has
// a BMI2 pdep in hardware, else plain. plain runs everywhere.
enum class pack_path { fastest, vbmi, pdep, plain };

// Tweaks the input bytes by their place in the file and writes their bits,
// in order, into output bytes that each carry the code of the next digit
// right below bit 7. Feed every span of the input in file order, then close()
// once; the coder is not reused after close().
class weave_coder final : public common::stream_coder {
 public:
  // 1 to 716 digits, each 0 to 9; output byte k takes digits[k mod size]. A
  // path that this build or processor cannot run gives the plain loop.
  explicit weave_coder(std::span<const std::int32_t> digits = digit_stream,
                       pack_path path = pack_path::fastest);

  std::size_t code_bound(std::size_t n) const override { return 2 * n; }
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override;
  std::size_t close_bound() const override { return 2; }
  std::size_t close(std::uint8_t* out) override;

  const pack_state& state() const { return state_; }
  std::uint64_t bytes_read() const { return bytes_read_; }
  // The path this coder runs: never fastest.
  pack_path path() const { return path_; }
  // Whether this build and processor run `path`; fastest and plain always.
  static bool path_runs(pack_path path);

 private:
  // A group writes this many bytes from one refill of the bit accumulator.
  static constexpr std::int32_t group = 8;
  // Room for one period (repeated up to a group's length when the stream is
  // shorter) and a group more, so that a group never wraps.
  static constexpr std::size_t places = static_cast<std::size_t>(digit_count + group);

  std::size_t weave_cycle(std::span<const std::uint8_t> in, std::uint8_t* out);
  std::size_t weave_close(std::uint8_t* out);
  bool weave_one(pack_cursor& at, const std::uint8_t* end) const;
  void weave_groups(pack_cursor& at, const std::uint8_t* end) const;
  void weave_vectors(pack_cursor& at, std::span<const std::uint8_t> in, std::uint64_t written);
  void build_vector_tables(std::span<const std::int32_t> digits);

  // For each output byte of the period: its digit's row of composed bytes,
  // the data bits it takes, and, for a group starting there, where in the
  // accumulator each of the group's bytes finds its bits and how many bits
  // the group takes together.
  std::array<const std::uint8_t*, places> rows_{};
  std::array<std::uint8_t, places> widths_{};
  std::array<std::uint8_t, places * group> group_offsets_{};
  std::array<std::uint8_t, places> group_widths_{};
  // For a group starting there, as one big-endian word of its 8 bytes: the
  // places of its data bits, and its code bits.
  std::array<std::uint64_t, places> group_masks_{};
  std::array<std::uint64_t, places> group_codes_{};

  // For the VBMI loop, which writes 64 output bytes a step. The layout of
  // bits repeats after vector_period_ output bytes (a multiple of 8, at least
  // 64); steps start at output bytes whose number is a multiple of 8.
  // By step (its first output byte / 8): the byte permutation that gathers
  // each output quadword's source bytes, and the data bits the step takes.
  struct alignas(64) step_sources {
    std::array<std::uint8_t, 64> bytes;
  };
  std::vector<step_sources> step_sources_;
  std::vector<std::uint16_t> step_bits_;
  // By output byte, vector_period_ + 64 of each: the bit shift that brings
  // the byte's first data bit to bit 7, and its code bits with its code
  // length L in bits 2 to 0.
  std::vector<std::uint8_t> shifts_;
  std::vector<std::uint8_t> codes_;
  std::int32_t vector_period_ = 0;

  pack_path path_ = pack_path::plain;
  std::int32_t period_ = 0;
  std::int32_t period_index_ = 0;  // digit_index mod period_
  pack_state state_;
  std::uint64_t bytes_read_ = 0;
};

// The number of output bytes for n input bytes, n below 2^61.
std::uint64_t woven_length(std::uint64_t n);
std::uint64_t woven_length(std::uint64_t n, std::span<const std::int32_t> digits);

}  // namespace digitweave
