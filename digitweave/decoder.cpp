#include "digitweave/decoder.hpp"

#include "digitweave/weave_layout.hpp"

namespace digitweave {

// The kernel decodes what it takes on and the scalar kernel the rest, up to
// the byte at fault if there is one.
std::size_t decoder::code(std::span<const std::uint8_t> in, std::uint8_t* out) {
  if (fault_ || in.empty()) {
    return 0;
  }
  const std::uint8_t* const end = in.data() + in.size();
  const unweave_cursor from{
      .src = in.data(), .dst = out, .bits = bits_, .count = count_, .seen = seen_, .made = made_};
  const unweave_cursor at = scalar::decode(kernel_(from, end), end);
  if (at.src != end) {
    fail_at(at.seen);
    return 0;
  }
  const auto written = static_cast<std::size_t>(at.made - made_);
  bits_ = at.bits;
  count_ = at.count;
  seen_ = at.seen;
  made_ = at.made;
  return written;
}

// The bytes made are the whole bytes that the data bits hold; the file is
// woven output only if weaving that many gives as many woven bytes, and its
// bits beyond them, all in the last byte, are 0. Either fault is in the last
// byte: a byte more than the least that holds the data bits holds at most
// 7 of them.
std::size_t decoder::close(std::uint8_t*) {
  if (!fault_ && (woven_length(made_) != seen_ || bits_ != 0)) {
    fail_at(seen_ - 1);
  }
  return 0;
}

void decoder::fail_at(std::uint64_t offset) {
  fault_ = offset;
}

std::optional<std::string> decoder::failure() const {
  if (!fault_) {
    return std::nullopt;
  }
  return "not digitweave output, or damaged, at byte " + std::to_string(*fault_);
}

}  // namespace digitweave
