// The scalar decoder, which runs everywhere: a byte at a time, its code bits
// checked and its data bits gathered.
#include <cstdint>

#include "digitweave/digit_stream.hpp"
#include "digitweave/unweave_kernel.hpp"
#include "digitweave/weave_layout.hpp"

namespace digitweave {
namespace {

// The byte's data bits into the cursor, and a whole byte out when they make one.
inline void gather(unweave_cursor& at, std::uint8_t byte, const layout::place& p) {
  at.bits = at.bits << p.width | layout::data_of(byte, p);
  at.count += p.width;
  if (at.count >= 8) {
    at.count -= 8;
    ++at.made;
    *at.dst++ = static_cast<std::uint8_t>((at.bits >> at.count) - tweak_addend(at.made));
    at.bits &= (std::uint64_t{1} << at.count) - 1;
  }
}

}  // namespace

void unweave_scalar(unweave_cursor& at, const std::uint8_t* const end) {
  std::size_t index = at.seen % digit_count;
  const std::uint8_t* src = at.src;
  for (; src != end; ++src) {
    const layout::place p = layout::digit_places[digit_stream[index]];
    if ((*src & ~p.data_mask) != p.code) {
      break;
    }
    gather(at, *src, p);
    if (++index == digit_count) {
      index = 0;
    }
  }
  at.seen += static_cast<std::uint64_t>(src - at.src);
  at.src = src;
}

bool unweave_one(unweave_cursor& at) {
  const layout::place p = layout::at(at.seen);
  if ((*at.src & ~p.data_mask) != p.code) {
    return false;
  }
  gather(at, *at.src++, p);
  ++at.seen;
  return true;
}

}  // namespace digitweave
