#include "digitweave/bit_packer.hpp"

#include <cassert>

namespace digitweave {
namespace {

// compose_byte for every digit (row) and leading byte (column).
constexpr std::array<std::uint8_t, 10 * 256> composed_bytes = [] {
  std::array<std::uint8_t, 10 * 256> table{};
  for (std::int32_t digit = 0; digit < 10; ++digit) {
    for (std::int32_t lead = 0; lead < 256; ++lead) {
      table[static_cast<std::size_t>(digit * 256 + lead)] =
          compose_byte(static_cast<std::uint8_t>(lead), digit).value;
    }
  }
  return table;
}();

constexpr std::uint32_t data_width(std::int32_t digit) {
  return static_cast<std::uint32_t>(8 - digit_code(digit).length);
}

std::uint64_t load_big_endian(const std::uint8_t* p) {
  std::uint64_t word = 0;
  for (std::int32_t i = 0; i < 8; ++i) {
    word = (word << 8) | p[i];
  }
  return word;
}

// The tweak of eight bytes at once: byte lanes alternate between -5 (0xFB)
// and +5, starting with -5 when the first byte sits at an odd place. The adds
// are kept from carrying into the next byte.
std::uint64_t tweak_word(std::uint64_t word, std::uint64_t first_position) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t high = 0x8080808080808080ull;
  const std::uint64_t step =
      (first_position & 1) != 0 ? 0xFB05FB05FB05FB05ull : 0x05FB05FB05FB05FBull;
  return ((word & low7) + (step & low7)) ^ ((word ^ step) & high);
}

std::uint8_t tweaked(std::uint8_t byte, std::uint64_t position) {
  tweak_byte(byte, static_cast<std::int64_t>(position));
  return byte;
}

}  // namespace

weave_coder::weave_coder(std::span<const std::int32_t> digits) {
  assert(!digits.empty() && digits.size() <= static_cast<std::size_t>(digit_count));
  const auto size = static_cast<std::int32_t>(digits.size());
  // A group of output bytes must not run past one period, so a short stream
  // is repeated until it is at least a group long.
  period_ = size * ((group + size - 1) / size);
  for (std::int32_t i = 0; i < period_ + group; ++i) {
    const std::int32_t digit = digits[static_cast<std::size_t>(i % size)];
    assert(digit >= 0 && digit <= 9);
    lanes_[static_cast<std::size_t>(i)] = {static_cast<std::uint16_t>(digit * 256),
                                           static_cast<std::uint8_t>(data_width(digit))};
  }
}

std::size_t weave_coder::code(std::span<const std::uint8_t> in, std::uint8_t* out) {
  return weave_cycle(in, out);
}

std::size_t weave_coder::close(std::uint8_t* out) {
  return weave_close(out);
}

// Runs every cycle that the span feeds: a cycle writes one output byte and
// runs while input bytes remain, so the bytes written are those that the
// span's bits complete while at least 8 data bits are left over; the last
// 1 to 7 stay carried for the next span or the closing bytes. The bits wait
// in a 64-bit accumulator, from bit 63 down, with every bit below them 0.
std::size_t weave_coder::weave_cycle(std::span<const std::uint8_t> in, std::uint8_t* out) {
  if (in.empty()) {
    return 0;
  }
  std::uint64_t bits = std::uint64_t{state_.carry_bits} << 56;
  std::uint32_t count = static_cast<std::uint32_t>(state_.carry_count);
  std::int32_t index = lane_index_;
  const std::uint8_t* src = in.data();
  const std::uint8_t* const end = src + in.size();
  std::uint8_t* dst = out;
  std::uint64_t taken = bytes_read_;
  const lane* const lanes = lanes_.data();
  const std::uint8_t* const composed = composed_bytes.data();

  // Refill whole bytes to at least 57 bits, then write a group: 8 bytes of
  // at most 7 data bits each never use more than 56 of them.
  while (end - src >= 8) {
    const std::uint32_t whole = (64 - count) >> 3;
    const std::uint64_t word = tweak_word(load_big_endian(src), taken + 1);
    bits |= (word & (~std::uint64_t{0} << (64 - 8 * whole))) >> count;
    count += 8 * whole;
    src += whole;
    taken += whole;
    const lane* l = lanes + index;
    for (std::int32_t i = 0; i < group; ++i, ++l) {
      *dst++ = composed[l->row + (bits >> 56)];
      bits <<= l->width;
      count -= l->width;
    }
    index += group;
    if (index >= period_) {
      index -= period_;
    }
  }
  for (;;) {
    while (count <= 56 && src != end) {
      ++taken;
      bits |= std::uint64_t{tweaked(*src++, taken)} << (56 - count);
      count += 8;
    }
    if (src == end && count < 8) {
      break;
    }
    const lane& l = lanes[index];
    *dst++ = composed[l.row + (bits >> 56)];
    bits <<= l.width;
    count -= l.width;
    if (++index == period_) {
      index = 0;
    }
  }

  const auto written = static_cast<std::size_t>(dst - out);
  state_.current_byte = tweaked(in.back(), taken);
  state_.carry_bits = static_cast<std::uint8_t>(bits >> 56);
  state_.carry_count = static_cast<std::int32_t>(count);
  state_.digit_index += written;
  lane_index_ = index;
  bytes_read_ = taken;
  return written;
}

// Writes the carried bits: one byte, or two when they outnumber the data bits
// of the first. Nothing is carried only when no input came at all.
std::size_t weave_coder::weave_close(std::uint8_t* out) {
  std::size_t written = 0;
  while (state_.carry_count > 0) {
    const lane& l = lanes_[static_cast<std::size_t>(lane_index_)];
    out[written++] = composed_bytes[l.row + state_.carry_bits];
    state_.carry_bits = static_cast<std::uint8_t>(state_.carry_bits << l.width);
    state_.carry_count = state_.carry_count > l.width ? state_.carry_count - l.width : 0;
    ++state_.digit_index;
    if (++lane_index_ == period_) {
      lane_index_ = 0;
    }
  }
  return written;
}

std::uint64_t woven_length(std::uint64_t n) {
  return woven_length(n, digit_stream);
}

// Whole periods of the digit stream first, then the last, partial one: its
// remaining bits (1 to a full period's) take the least bytes that hold them.
std::uint64_t woven_length(std::uint64_t n, std::span<const std::int32_t> digits) {
  if (n == 0) {
    return 0;
  }
  std::uint64_t period_bits = 0;
  for (const std::int32_t digit : digits) {
    period_bits += data_width(digit);
  }
  const std::uint64_t bits = 8 * n;
  const std::uint64_t periods = (bits - 1) / period_bits;
  std::uint64_t rest = bits - periods * period_bits;
  std::uint64_t length = periods * digits.size();
  for (const std::int32_t digit : digits) {
    ++length;
    const std::uint64_t width = data_width(digit);
    if (rest <= width) {
      break;
    }
    rest -= width;
  }
  return length;
}

}  // namespace digitweave
