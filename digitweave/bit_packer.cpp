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

// Compilers make this one load and a byte swap.
std::uint64_t load_big_endian(const std::uint8_t* p) {
  return std::uint64_t{p[0]} << 56 | std::uint64_t{p[1]} << 48 | std::uint64_t{p[2]} << 40 |
         std::uint64_t{p[3]} << 32 | std::uint64_t{p[4]} << 24 | std::uint64_t{p[5]} << 16 |
         std::uint64_t{p[6]} << 8 | std::uint64_t{p[7]};
}

// The tweak of eight bytes at once: their adds of -5 (0xFB) and +5, by
// place, kept from carrying into the next byte.
std::uint64_t tweak_word(std::uint64_t word, std::uint64_t step) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t high = 0x8080808080808080ull;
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
  // A stream shorter than a group is repeated until it is at least that long.
  period_ = size * ((group + size - 1) / size);
  for (std::int32_t i = 0; i < period_ + group; ++i) {
    const std::int32_t digit = digits[static_cast<std::size_t>(i % size)];
    assert(digit >= 0 && digit <= 9);
    rows_[static_cast<std::size_t>(i)] = composed_bytes.data() + digit * 256;
    widths_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(data_width(digit));
  }
  for (std::int32_t i = 0; i < period_; ++i) {
    std::uint32_t offset = 0;
    for (std::int32_t j = 0; j < group; ++j) {
      group_offsets_[static_cast<std::size_t>(i * group + j)] = static_cast<std::uint8_t>(offset);
      offset += widths_[static_cast<std::size_t>(i + j)];
    }
    group_widths_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(offset);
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
// in a 64-bit accumulator, from bit 63 down.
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
  // The tweak steps of eight bytes whose first is at an odd or an even place.
  constexpr std::uint64_t steps[2] = {0x05FB05FB05FB05FBull, 0xFB05FB05FB05FB05ull};

  // Refill to at least 56 bits, then write a group: 8 bytes of at most 7 data
  // bits each. The refill may also bring part of the next byte below the
  // counted bits; those are the same bits the next refill brings again.
  while (end - src >= 8) {
    bits |= tweak_word(load_big_endian(src), steps[(taken + 1) & 1]) >> count;
    const std::uint32_t whole = (63 - count) >> 3;
    src += whole;
    taken += whole;
    count |= 56;
    // Each byte of the group finds its bits by its own offset, so that no
    // byte waits for the shift of the one before.
    const std::uint8_t* const* const row = rows_.data() + index;
    const std::uint8_t* const offset = group_offsets_.data() + index * group;
#pragma GCC unroll 8
    for (std::int32_t i = 0; i < group; ++i) {
      dst[i] = row[i][(bits << offset[i]) >> 56];
    }
    const std::uint32_t used = group_widths_[static_cast<std::size_t>(index)];
    bits <<= used;
    count -= used;
    dst += group;
    index += group;
    if (index >= period_) {
      index -= period_;
    }
  }
  // Clear what the refills brought below the counted bits; the last bytes go
  // in one at a time, each in its place, and leave the carried bits clean.
  bits &= count == 0 ? 0 : ~std::uint64_t{0} << (64 - count);
  for (;;) {
    while (count <= 56 && src != end) {
      ++taken;
      bits |= std::uint64_t{tweaked(*src++, taken)} << (56 - count);
      count += 8;
    }
    if (src == end && count < 8) {
      break;
    }
    const std::uint32_t width = widths_[static_cast<std::size_t>(index)];
    *dst++ = rows_[static_cast<std::size_t>(index)][bits >> 56];
    bits <<= width;
    count -= width;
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
    const auto index = static_cast<std::size_t>(lane_index_);
    const std::int32_t width = widths_[index];
    out[written++] = rows_[index][state_.carry_bits];
    state_.carry_bits = static_cast<std::uint8_t>(state_.carry_bits << width);
    state_.carry_count = state_.carry_count > width ? state_.carry_count - width : 0;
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
