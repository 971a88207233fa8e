// The search for dropped bytes: a beam over decodings that still fit, with
// the doubt that their meetings leave.
#include "homosub/drop_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace homosub {

packed_turns pack(const group_turns& turns) {
  packed_turns packed = 0;
  for (std::size_t g = 0; g < group_count; ++g) {
    packed |= packed_turns{turns[g]} << (g * turn_bits);
  }
  return packed;
}

group_turns unpack(packed_turns packed) {
  group_turns turns{};
  for (std::size_t g = 0; g < group_count; ++g) {
    turns[g] = static_cast<std::uint8_t>(packed >> (g * turn_bits) & 7);
  }
  return turns;
}

namespace {

// Costs are eighths of a bit.
constexpr double cost_unit = 8.0;
// How often the key's place moves, before the file has shown it: about
// once in 64 codes, as if 4 moves had been seen in 256 codes.
constexpr double prior_moves = 4;
constexpr double prior_codes = 256;
// What the learnt counts weigh against the priors: the priors count as this
// many bytes (and moves) seen.
constexpr double byte_prior_weight = 512;
// What the prior of a pair weighs against the pairs seen after a byte.
constexpr double pair_weight = 8;
// The part of a pair's prior that the system's text gives at first; the
// rest is the byte's own share, as a file's text may be unlike the system's.
// It wanes as the file shows pairs after the byte (to half after this many),
// for a long file tells its own text better.
constexpr double system_text_part = 0.9;
constexpr double system_text_fade = 512;
constexpr double move_prior_weight = 8;
constexpr double drop_prior_weight = 4;

cost cost_of(double share) {
  return static_cast<cost>(std::lround(-std::log2(share) * cost_unit));
}

// Parts per hundred thousand of kept text, roughly as English prose and
// technical text have them. Every byte value has a share, so that no
// decoding is ruled out by its bytes alone.
constexpr std::array<std::uint32_t, 256> make_byte_shares() {
  std::array<std::uint32_t, 256> shares{};
  shares.fill(1);
  // a to z
  constexpr std::uint32_t letters[26] = {4800, 900,  1700, 2500, 7200, 1300, 1200, 3600, 4200,
                                         90,   500,  2400, 1500, 4200, 4500, 1200, 60,   3600,
                                         3800, 5400, 1700, 600,  1400, 150,  1200, 50};
  for (std::size_t i = 0; i < 26; ++i) {
    shares['a' + i] = letters[i];
    shares['A' + i] = letters[i] / 12 + 10;
  }
  for (std::size_t d = '0'; d <= '9'; ++d) {
    shares[d] = 150;
  }
  shares[' '] = 15000;
  shares['\n'] = 2500;
  shares['\t'] = 300;
  shares['\r'] = 50;
  constexpr struct {
    char c;
    std::uint32_t share;
  } marks[] = {{'.', 1000}, {',', 900}, {'-', 600},  {'(', 350}, {')', 350}, {'"', 400},
               {':', 300},  {';', 250}, {'\'', 250}, {'/', 300}, {'=', 200}, {'*', 200},
               {'#', 100},  {'&', 50},  {'%', 50},   {'+', 60},  {'<', 60},  {'>', 80},
               {'!', 50},   {'?', 50},  {'@', 30},   {'$', 30}};
  for (const auto& m : marks) {
    shares[static_cast<std::uint8_t>(m.c)] = m.share;
  }
  return shares;
}

constexpr std::array<std::uint32_t, 256> byte_shares = make_byte_shares();

// The share that each cost of the system's text (in quarters of a bit)
// stands for.
const std::array<double, 256>& text_prior_shares() {
  static const std::array<double, 256> shares = [] {
    std::array<double, 256> s{};
    for (std::size_t c = 0; c < s.size(); ++c) {
      s[c] = std::exp2(-static_cast<double>(c) / 4);
    }
    return s;
  }();
  return shares;
}

// The share of each length of a dropped run: a backslash, bracket or brace
// drops one byte, a UTF-8 letter two, punctuation of three bytes (quotes,
// dashes) three, more now and then.
double share_of_length(std::size_t length) {
  switch (length) {
    case 1:
      return 0.45;
    case 2:
      return 0.22;
    case 3:
      return 0.20;
    case 4:
      return 0.05;
    default:
      return 0.08 / 60;  // 5 to 64 alike
  }
}

}  // namespace

constexpr std::array<std::uint8_t, 256> drop_model::make_ranks() {
  std::array<std::uint8_t, 256> ranks{};
  std::uint8_t next = 0;
  for (std::size_t v = 0; v < 256; ++v) {
    ranks[v] = substitution_table[v].kind == entry_kind::dropped ? 0 : next++;
  }
  return ranks;
}

const std::array<std::uint8_t, 256> drop_model::rank_ = drop_model::make_ranks();

drop_model::drop_model(std::size_t phases, start from)
    : phases_(phases),
      start_(from),
      pair_counts_(characters * characters),
      byte_cost_(characters * characters) {
  double total = 0;
  for (std::size_t v = 0; v < 256; ++v) {
    if (substitution_table[v].kind != entry_kind::dropped) {
      total += byte_shares[v];
    }
  }
  for (std::size_t v = 0; v < 256; ++v) {
    if (substitution_table[v].kind != entry_kind::dropped) {
      prior_[rank_[v]] = byte_shares[v] / total;
    }
  }
  double visible = 0;
  for (std::size_t length = 1; length <= 64; ++length) {
    const std::size_t shift = length % phases_;
    if (shift != 0) {
      move_prior_[shift] += share_of_length(length);
      visible += share_of_length(length);
    }
  }
  for (std::size_t shift = 1; shift < phases_; ++shift) {
    move_prior_[shift] = move_prior_[shift] / visible * move_prior_weight;
  }
  refresh_bytes();
  learn_rate(0, 0);
  refresh();
}

void drop_model::learn_byte(std::uint8_t before, std::uint8_t value) {
  const std::size_t at = rank_[before] * characters + rank_[value];
  if (pair_counts_[at] == std::numeric_limits<std::uint16_t>::max()) {
    return;  // enough of this pair to know it
  }
  ++pair_counts_[at];
  ++counts_[rank_[value]];
  ++learnt_;
}

void drop_model::forget_bytes() {
  std::fill(pair_counts_.begin(), pair_counts_.end(), std::uint16_t{0});
  counts_.fill(0);
  learnt_ = 0;
}

// Each byte's share after each byte: the pairs seen, smoothed towards the
// share of the pair in the system's text and the byte's own share (the bytes
// seen, smoothed towards text's).
void drop_model::refresh_bytes() {
  std::array<double, characters> share{};
  double seen = 0;
  for (const std::uint32_t c : counts_) {
    seen += c;
  }
  for (std::size_t r = 0; r < characters; ++r) {
    share[r] = (counts_[r] + byte_prior_weight * prior_[r]) / (seen + byte_prior_weight);
  }
  const std::array<double, 256>& text_shares = text_prior_shares();
  for (std::size_t before = 0; before < characters; ++before) {
    double row = 0;
    for (std::size_t r = 0; r < characters; ++r) {
      row += pair_counts_[before * characters + r];
    }
    const double part = start_ == start::system_text
                            ? system_text_part * system_text_fade / (system_text_fade + row)
                            : 0;
    const std::uint8_t* const text_row = text_prior_costs.data() + before * characters;
    for (std::size_t r = 0; r < characters; ++r) {
      const double prior = part * text_shares[text_row[r]] + (1 - part) * share[r];
      const double p =
          (pair_counts_[before * characters + r] + pair_weight * prior) / (row + pair_weight);
      byte_cost_[before * characters + r] =
          static_cast<std::uint16_t>(std::min<cost>(cost_of(p), 0xFFFF));
    }
  }
  for (std::size_t before = 0; before < characters; ++before) {
    const auto row = byte_cost_.begin() + static_cast<std::ptrdiff_t>(before * characters);
    row_least_[before] = *std::min_element(row, row + characters);
  }
  next_refresh_ = learnt_ < 512 ? 512 : std::min(learnt_ * 2, learnt_ + 65536);
}

void drop_model::learn_rate(std::uint64_t moves, std::uint64_t codes) {
  rate_ = (static_cast<double>(moves) + prior_moves) / (static_cast<double>(codes) + prior_codes);
  move_base_ = cost_of(rate_);
}

bool drop_model::straight_worth_it(cost margin) const {
  cost cheapest = std::numeric_limits<cost>::max();
  for (std::size_t shift = 1; shift < phases_; ++shift) {
    cheapest = std::min(cheapest, move_cost_[shift]);
  }
  return 2 * (cheapest + move_base_) > margin;
}

void drop_model::learn_move(std::size_t shift, std::uint8_t value) {
  ++move_counts_[shift];
  ++drops_before_[rank_[value]];
}

void drop_model::refresh(bool all) {
  if (all || learnt_ >= next_refresh_) {
    refresh_bytes();
  }
  double total = move_prior_weight;
  for (std::size_t shift = 1; shift < phases_; ++shift) {
    total += move_counts_[shift];
  }
  for (std::size_t shift = 1; shift < phases_; ++shift) {
    move_cost_[shift] = cost_of((move_counts_[shift] + move_prior_[shift]) / total);
  }
  // Before each byte, the share of drops: those seen before it, smoothed
  // towards the file's rate. The bytes not seen yet share theirs: it is
  // worked out once, as the logarithms are most of what a refresh costs.
  const auto share_of = [this](std::uint32_t drops, std::uint32_t seen) {
    return std::min(0.95, (drops + drop_prior_weight * rate_) / (seen + drop_prior_weight));
  };
  const double unseen = share_of(0, 0);
  const cost unseen_drop = cost_of(unseen);
  const cost unseen_stay = cost_of(1 - unseen);
  for (std::size_t r = 0; r < characters; ++r) {
    if (drops_before_[r] == 0 && counts_[r] == 0) {
      drop_cost_[r] = unseen_drop;
      stay_cost_[r] = unseen_stay;
      continue;
    }
    const double share = share_of(drops_before_[r], counts_[r]);
    drop_cost_[r] = cost_of(share);
    stay_cost_[r] = cost_of(1 - share);
  }
  cost cheapest_move = std::numeric_limits<cost>::max();
  for (std::size_t shift = 1; shift < phases_; ++shift) {
    cheapest_move = std::min(cheapest_move, move_cost_[shift]);
  }
  cheapest_move_drop_ = cheapest_move + *std::min_element(drop_cost_.begin(), drop_cost_.end());
}

namespace {

// The fields of `a` and `b` that differ, all ones.
packed_turns differing(packed_turns a, packed_turns b) {
  constexpr packed_turns low_bits = 0x1249249249249249ULL;  // bit 0 of each field
  const packed_turns x = a ^ b;
  const packed_turns any = (x | x >> 1 | x >> 2) & low_bits;
  return any * 7;
}

packed_turns set_turn(packed_turns turns, const code_owner& owner) {
  const unsigned bits = owner.slot * turn_bits;
  return (turns & ~(packed_turns{7} << bits)) | packed_turns{owner.next_turn} << bits;
}

}  // namespace

drop_search::drop_search(const common::key_addends& addends, std::size_t phases)
    : addends_(addends), phases_(phases), views_(256), nodes_(window * slots) {
  const std::uint8_t* const row = addends_.at(0);
  for (std::size_t code = 0; code < views_.size(); ++code) {
    code_view& view = views_[code];
    for (std::size_t q = 0; q < phases_; ++q) {
      const code_owner& o = code_owners[static_cast<std::uint8_t>(code + row[q])];
      view.rank[q] = drop_model::rank(o.value);
      if (!o.owned) {
        continue;
      }
      if (o.slot == no_group_slot) {
        view.singles = static_cast<std::uint16_t>(view.singles | 1U << q);
      } else {
        view.group_codes[view.groups++] = {static_cast<std::uint8_t>(q), o.slot, o.turn};
      }
    }
  }
}

void drop_search::begin(const group_turns& turns, packed_turns unsure, std::size_t place,
                        std::uint8_t before) {
  hypothesis start;
  start.own = pack(turns);
  start.turns = start.own | unsure;
  start.value = before;
  start.phase = static_cast<std::uint8_t>((place + phases_ - 1) % phases_);
  live_[0] = start;
  live_count_ = 1;
  columns_ = 0;
}

void drop_search::carry_on() {
  cost best = std::numeric_limits<cost>::max();
  for (std::size_t i = 0; i < live_count_; ++i) {
    best = std::min(best, live_[i].total);
  }
  for (std::size_t i = 0; i < live_count_; ++i) {
    hypothesis& h = live_[i];
    h.total -= best;
    h.drops = 0;
    h.doubt_from = none;
  }
  columns_ = 0;
}

std::int32_t drop_search::parting(std::int32_t column, std::size_t a, std::size_t b) {
  std::int32_t low = none;
  for (; column >= 0 && a != b; --column) {
    low = column;
    const node& na = at(static_cast<std::size_t>(column), a);
    const node& nb = at(static_cast<std::size_t>(column), b);
    a = na.parent;
    b = nb.parent;
  }
  return low;
}

void drop_search::offer(const hypothesis& h, std::size_t parent, std::size_t place,
                        std::size_t shift, const code_owner& owner, cost total) {
  hypothesis n;
  n.turns = set_turn(h.turns, owner);
  n.own = set_turn(h.own, owner);
  n.total = total;
  n.drops = h.drops + (shift != 0 ? 1 : 0);
  n.phase = static_cast<std::uint8_t>(place);
  n.parent = static_cast<std::uint8_t>(parent);
  n.value = owner.value;
  n.shift = static_cast<std::uint8_t>(shift);
  n.doubt_from = h.doubt_from;

  if (slot_stamp_[place] != stamp_) {
    slot_stamp_[place] = stamp_;
    slot_of_[place] = static_cast<std::uint8_t>(next_count_);
    met_count_[next_count_] = 0;
    next_[next_count_++] = n;
    return;
  }
  // Two decodings in one place: the cheaper one goes on, the other is met.
  const std::size_t slot = slot_of_[place];
  hypothesis& same = next_[slot];
  const hypothesis& loser = n.total < same.total ? same : n;
  met_[slot][met_count_[slot]++] = {loser.turns, loser.total, loser.doubt_from, loser.parent};
  if (n.total < same.total) {
    same = n;
  }
}

// A decoding met in the place of `h` that fits too: from here on both decode
// alike, so what they gave before is in doubt where they differ, and the
// turns on which they differ are unsure.
void drop_search::meet(hypothesis& h, const met_decoding& other) {
  const std::int32_t from = std::min(
      parting(static_cast<std::int32_t>(columns_) - 1, h.parent, other.parent), other.doubt_from);
  h.met_from = std::min(h.met_from, from);
  h.turns |= differing(h.turns, other.turns);
}

bool drop_search::step(std::uint8_t code) {
  codes_[columns_] = code;
  const code_view& view = views_[code];
  const std::uint8_t* const addends = addends_.at(0);
  const auto owner_at = [code, addends](std::size_t place) -> const code_owner& {
    return code_owners[static_cast<std::uint8_t>(code + addends[place])];
  };
  const auto fitting = [&view](const hypothesis& h) {
    std::uint32_t fit = view.singles;
    for (std::size_t k = 0; k < view.groups; ++k) {
      const code_view::group_code& g = view.group_codes[k];
      const unsigned f = h.turns >> (g.slot * turn_bits) & 7;
      fit |= static_cast<std::uint32_t>(f == g.turn || f == 7) << g.place;
    }
    return fit;
  };
  std::array<std::uint32_t, slots> fits;
  ++stamp_;
  next_count_ = 0;
  // The codes under the places they take without a drop first: the
  // cheapest of them bounds the step's best from above, and whatever costs
  // more than that bound and the margin cannot fit.
  cost bound = std::numeric_limits<cost>::max() - margin;
  for (std::size_t i = 0; i < live_count_; ++i) {
    const hypothesis& h = live_[i];
    fits[i] = fitting(h);
    const std::size_t stay = h.phase + 1U == phases_ ? 0 : h.phase + 1U;
    if ((fits[i] >> stay & 1U) != 0) {
      const cost total = h.total + model_->byte_row(h.value)[view.rank[stay]] +
                         model_->of_stay_by_rank(view.rank[stay]);
      offer(h, i, stay, 0, owner_at(stay), total);
      bound = std::min(bound, total);
    }
  }
  const std::uint32_t all = (1U << phases_) - 1;
  for (std::size_t i = 0; i < live_count_; ++i) {
    const hypothesis& h = live_[i];
    if (h.total + model_->cheapest_drop(h.value) > bound + margin) {
      continue;  // no drop from it can fit
    }
    const std::size_t stay = h.phase + 1U == phases_ ? 0 : h.phase + 1U;
    // Bit `shift` for the place a move by `shift` takes the code to.
    std::uint32_t moves = ((fits[i] >> stay) | (fits[i] << (phases_ - stay))) & all & ~1U;
    const std::uint16_t* const row = model_->byte_row(h.value);
    const auto place_of = [stay, this](std::size_t shift) {
      return stay + shift < phases_ ? stay + shift : stay + shift - phases_;
    };
    const auto move_cost = [&](std::size_t shift) {
      const std::uint8_t rank = view.rank[place_of(shift)];
      return row[rank] + model_->of_shift(shift) + model_->of_drop_by_rank(rank);
    };
    // The moves within the margin of the bound as it stands: the bound only
    // falls, so the others cannot fit. Weighed without a branch, as most
    // moves cost too much.
    const cost room = bound + margin - h.total;
    std::uint32_t cheap = 0;
    for (std::uint32_t m = moves; m != 0; m &= m - 1) {
      const auto shift = static_cast<std::size_t>(__builtin_ctz(m));
      cheap |= static_cast<std::uint32_t>(move_cost(shift) <= room) << shift;
    }
    for (; cheap != 0; cheap &= cheap - 1) {
      const auto shift = static_cast<std::size_t>(__builtin_ctz(cheap));
      const cost total = h.total + move_cost(shift);
      if (total > bound + margin) {
        continue;
      }
      const std::size_t place = place_of(shift);
      offer(h, i, place, shift, owner_at(place), total);
      bound = std::min(bound, total);
    }
  }
  if (next_count_ == 0) {
    return false;
  }
  cost best = std::numeric_limits<cost>::max();
  for (std::size_t j = 0; j < next_count_; ++j) {
    best = std::min(best, next_[j].total);
  }
  live_count_ = 0;
  for (std::size_t j = 0; j < next_count_; ++j) {
    hypothesis& h = next_[j];
    if (h.total > best + margin) {
      continue;
    }
    h.met_from = none;
    for (std::size_t k = 0; k < met_count_[j]; ++k) {
      if (met_[j][k].total <= best + margin) {
        meet(h, met_[j][k]);
      }
    }
    std::int16_t from = -1;
    if (h.met_from != none) {
      h.doubt_from = std::min(h.doubt_from, h.met_from);
      from = static_cast<std::int16_t>(h.met_from);
    }
    at(columns_, live_count_) = {h.value, h.parent, h.shift, from};
    live_[live_count_++] = h;
  }
  ++columns_;
  return true;
}

drop_search::outcome drop_search::finish(std::uint8_t* out, bool* in_doubt, drop_model& model,
                                         std::size_t learn_from) {
  std::size_t chosen = 0;
  for (std::size_t i = 1; i < live_count_; ++i) {
    if (live_[i].total < live_[chosen].total) {
      chosen = i;
    }
  }
  const auto last = static_cast<std::int32_t>(columns_) - 1;
  std::int32_t low = none;
  packed_turns unsure = 0;
  for (std::size_t i = 0; i < live_count_; ++i) {
    if (i != chosen) {
      low = std::min({low, parting(last, chosen, i), live_[i].doubt_from});
      unsure |= differing(live_[chosen].own, live_[i].own);
    }
  }
  const hypothesis& c = live_[chosen];
  outcome result;
  result.columns = columns_;
  result.drops = c.drops;
  result.turns = c.own;
  result.unsure = unsure | differing(c.turns, c.own);
  result.next_place = (c.phase + 1U) % phases_;
  std::int32_t last_drop = -1;
  std::int32_t last_doubt = -1;
  std::array<std::uint32_t, slots> moves_by_shift{};
  std::size_t slot = chosen;
  for (std::int32_t column = last; column >= 0; --column) {
    const node& n = at(static_cast<std::size_t>(column), slot);
    if (n.doubt_from >= 0) {
      low = std::min<std::int32_t>(low, n.doubt_from);
    }
    const bool doubtful = column >= low;
    const auto col = static_cast<std::size_t>(column);
    out[col] = n.value;
    in_doubt[col] = doubtful;
    // The best decoding teaches the model even where it is in doubt: it is
    // right far more often than not, and dense drops leave little certain.
    if (doubtful) {
      last_doubt = std::max(last_doubt, column);
    }
    const bool learn = col >= learn_from;
    if (learn && column > 0) {
      model.learn_byte(at(col - 1, n.parent).value, n.value);
    }
    if (n.shift != 0) {
      ++moves_by_shift[n.shift];
      last_drop = std::max(last_drop, column);
      if (learn) {
        model.learn_move(n.shift, n.value);
      }
    }
    slot = n.parent;
  }
  result.commonest_moves = *std::max_element(moves_by_shift.begin(), moves_by_shift.end());
  result.since_drop = columns_ - static_cast<std::size_t>(last_drop < 0 ? 0 : last_drop);
  result.since_doubt = columns_ - static_cast<std::size_t>(last_doubt + 1);
  return result;
}

}  // namespace homosub
