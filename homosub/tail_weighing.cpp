#include "homosub/tail_weighing.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace homosub {

namespace {

constexpr cost unreached = std::numeric_limits<cost>::max() / 4;
constexpr std::size_t places = 2 * common::key_string::max_length;
using by_place = std::array<cost, places>;

}  // namespace

void weigh_straight_tail(const drop_model& model, const std::uint8_t* addends, std::size_t phases,
                         std::size_t first_place, std::uint8_t before,
                         std::span<const std::uint8_t> codes, const std::uint8_t* bytes,
                         bool* in_doubt) {
  const std::size_t count = codes.size();
  std::fill_n(in_doubt, count, false);
  if (count == 0) {
    return;
  }
  const auto owner = [&](std::size_t column, std::size_t place) -> const code_owner& {
    return code_owners[static_cast<std::uint8_t>(codes[column] + addends[place])];
  };
  // The code at `column` under `place`, after the code before it under
  // `from` gave `previous`: its byte, and the move if the place is not the
  // one after `from`.
  const auto step = [&](std::size_t from, std::uint8_t previous, std::size_t column,
                        std::size_t place) -> cost {
    const code_owner& o = owner(column, place);
    if (!o.owned) {
      return unreached;
    }
    const std::uint8_t rank = drop_model::rank(o.value);
    const std::size_t stay = from + 1 == phases ? 0 : from + 1;
    const cost move = place == stay ? model.of_stay_by_rank(rank)
                                    : model.of_shift((place + phases - stay) % phases) +
                                          model.of_drop_by_rank(rank);
    return model.byte_row(previous)[rank] + move;
  };
  const std::size_t start = (first_place + phases - 1) % phases;
  const auto straight_at = [&](std::size_t column) { return (first_place + column) % phases; };

  // The least cost of a decoding up to and with each column's code under
  // each place.
  std::vector<by_place> forward(count);
  forward[0].fill(unreached);
  for (std::size_t q = 0; q < phases; ++q) {
    forward[0][q] = step(start, before, 0, q);
  }
  for (std::size_t c = 1; c < count; ++c) {
    forward[c].fill(unreached);
    for (std::size_t p = 0; p < phases; ++p) {
      if (forward[c - 1][p] >= unreached) {
        continue;
      }
      const std::uint8_t previous = owner(c - 1, p).value;
      for (std::size_t q = 0; q < phases; ++q) {
        forward[c][q] = std::min(forward[c][q], forward[c - 1][p] + step(p, previous, c, q));
      }
    }
  }
  const std::size_t last = count - 1;
  cost straight = step(start, before, 0, straight_at(0));
  for (std::size_t c = 1; c < count; ++c) {
    straight += step(straight_at(c - 1), bytes[c - 1], c, straight_at(c));
  }
  const cost best = *std::min_element(forward[last].begin(), forward[last].begin() + phases);
  // Those that come back to the straight decoding's place count where one
  // costs less than it.
  const bool back_counts = forward[last][straight_at(last)] < straight;

  // The least cost of the rest of a decoding after each column's code under
  // each place, to an end that counts.
  std::vector<by_place> backward(count);
  backward[last].fill(unreached);
  for (std::size_t q = 0; q < phases; ++q) {
    backward[last][q] = q != straight_at(last) || back_counts ? 0 : unreached;
  }
  for (std::size_t c = last; c-- > 0;) {
    backward[c].fill(unreached);
    for (std::size_t p = 0; p < phases; ++p) {
      const code_owner& o = owner(c, p);
      if (!o.owned) {
        continue;
      }
      for (std::size_t q = 0; q < phases; ++q) {
        if (backward[c + 1][q] < unreached) {
          backward[c][p] =
              std::min(backward[c][p], step(p, o.value, c + 1, q) + backward[c + 1][q]);
        }
      }
    }
  }

  const cost limit = best + drop_search::margin;
  for (std::size_t c = 0; c < count; ++c) {
    for (std::size_t q = 0; q < phases && !in_doubt[c]; ++q) {
      const code_owner& o = owner(c, q);
      in_doubt[c] = o.owned && o.value != bytes[c] && forward[c][q] < unreached &&
                    backward[c][q] < unreached && forward[c][q] + backward[c][q] <= limit;
    }
  }
}

}  // namespace homosub
