#pragma once

// The last codes of a file that decoded straight, weighed at its end: a run
// of dropped bytes among them has no later code to show it, as the codes
// after it can still fit the key's old place. Every decoding of those codes
// is weighed at once, place by place, forward and backward (group turns are
// not followed, so that none is missed), and a byte is in doubt where a
// decoding within the search's margin of the best gives it otherwise, of
// those that end at another place than the straight one: those that come
// back to its place are as likely in every straight run, where nothing
// searches for them, and count only where one costs less than the straight
// decoding itself.

#include <cstddef>
#include <cstdint>
#include <span>

#include "homosub/drop_search.hpp"

namespace homosub {

// `codes` decoded straight to `bytes`, the first at `first_place`, after the
// byte `before`; `addends` the key's addends from place 0 on. Sets
// in_doubt[i] for each code.
void weigh_straight_tail(const drop_model& model, const std::uint8_t* addends, std::size_t phases,
                         std::size_t first_place, std::uint8_t before,
                         std::span<const std::uint8_t> codes, const std::uint8_t* bytes,
                         bool* in_doubt);

}  // namespace homosub
