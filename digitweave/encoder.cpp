#include "digitweave/encoder.hpp"

#include "digitweave/weave_layout.hpp"

namespace digitweave {

// The kernel writes what it takes on; the scalar kernel writes the rest of
// the span for as long as 8 data bits remain, and leaves 1 to 7 carried for
// the next span or the closing bytes.
std::size_t encoder::code(std::span<const std::uint8_t> in, std::uint8_t* out) {
  if (in.empty()) {
    return 0;
  }
  const std::uint8_t* const end = in.data() + in.size();
  const weave_cursor from{.src = in.data(),
                          .dst = out,
                          .bits = std::uint64_t{carry_bits_} << 56,
                          .count = carry_count_,
                          .taken = taken_,
                          .written = written_};
  const weave_cursor at = scalar::encode(kernel_(from, end), end);
  const auto written = static_cast<std::size_t>(at.written - written_);
  carry_bits_ = static_cast<std::uint8_t>(at.bits >> 56);
  carry_count_ = at.count;
  taken_ = at.taken;
  written_ = at.written;
  return written;
}

// Writes the carried bits: one byte, or two when they outnumber the data bits
// of the first. Nothing is carried only when no input came at all.
std::size_t encoder::close(std::uint8_t* out) {
  std::size_t written = 0;
  while (carry_count_ > 0) {
    const layout::place p = layout::at(written_++);
    out[written++] = layout::compose(carry_bits_, p);
    carry_bits_ = static_cast<std::uint8_t>(carry_bits_ << p.width);
    carry_count_ = carry_count_ > p.width ? carry_count_ - p.width : 0;
  }
  return written;
}

}  // namespace digitweave
