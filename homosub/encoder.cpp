#include "homosub/encoder.hpp"

#include <string>

namespace homosub {
namespace {

// Offsets 0, 2, 4, ... add their key code, offsets 1, 3, 5, ... subtract it.
constexpr bool subtracted_at_odd_offsets[] = {false, true};

}  // namespace

encoder::encoder(const common::key_string& key, const kernel& chosen)
    : key_(key, subtracted_at_odd_offsets), kernel_(chosen.run) {}

// The kernel codes what it takes on; the scalar kernel codes the rest.
std::size_t encoder::code(std::span<const std::uint8_t> in, std::uint8_t* out) {
  const key_row key{.addends = key_.at(0), .period = key_.period()};
  const coded_span first = kernel_(in.data(), in.size(), out, counters_, key, taken_);
  const coded_span rest = scalar::encode(in.data() + first.taken, in.size() - first.taken,
                                         out + first.written, counters_, key, taken_ + first.taken);
  const std::size_t written = first.written + rest.written;
  taken_ += in.size();
  written_ += written;
  return written;
}

// Dropped bytes are input bytes that gave no output byte.
std::string encoder::end_note() const {
  const std::uint64_t dropped = taken_ - written_;
  if (dropped == 0) {
    return {};
  }
  return std::to_string(dropped) + " of " + std::to_string(taken_) + " input bytes " +
         (dropped == 1 ? "was" : "were") + " dropped and cannot be recovered from this file\n";
}

}  // namespace homosub
