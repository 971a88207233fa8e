// The decoder: straight runs through the chosen kernel, and the search for
// drop places where a run stops.
#include "homosub/unsubstitution_coder.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "homosub/code_owners.hpp"

namespace homosub {

namespace {

constexpr std::size_t key_string_limit = common::key_string::max_length;

// The decoder takes the key off: offset 0 subtracts its code, 1 adds, ...
constexpr std::array<bool, 2> unmix_pattern = {true, false};

// The fewest places after which the addends repeat: a key of repeated codes
// (or 0x80, whose sum and difference agree) has fewer phases than
// lcm(length, 2), and phases with the same addends are one to the search.
std::size_t phases_of(const common::key_addends& addends) {
  if (addends.null()) {
    return 1;
  }
  const std::size_t period = addends.period();
  const std::uint8_t* const row = addends.at(0);
  for (std::size_t p = 1; p < period; ++p) {
    if (period % p == 0 && std::equal(row, row + period - p, row + p)) {
      return p;
    }
  }
  return period;
}

// Steps the turns back over decoded bytes, last first.
void rewind(group_turns& turns, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = count; i-- > 0;) {
    const substitution_entry& entry = substitution_table[bytes[i]];
    if (entry.kind == entry_kind::group) {
      std::uint8_t& turn = turns[static_cast<std::size_t>(entry.counter)];
      turn = static_cast<std::uint8_t>(turn == 0 ? entry.group_size - 1 : turn - 1);
    }
  }
}

// How unlike text a decoded byte is: among decodings with as few drop
// places, the one of fewer odd bytes is taken. A code taken under a wrong
// phase gives any character, often a control character or a symbol; text is
// mostly small letters and spaces.
constexpr std::array<std::uint8_t, 256> make_oddities() {
  std::array<std::uint8_t, 256> odd{};
  odd.fill(4);
  for (std::size_t c = 'a'; c <= 'z'; ++c) {
    odd[c] = 0;
  }
  odd[' '] = 0;
  for (std::size_t c = 'A'; c <= 'Z'; ++c) {
    odd[c] = 1;
  }
  for (std::size_t c = '0'; c <= '9'; ++c) {
    odd[c] = 1;
  }
  for (const char c : std::string_view(".,;:!?'\"-()\n\r\t")) {
    odd[static_cast<std::uint8_t>(c)] = 1;
  }
  return odd;
}

constexpr std::array<std::uint8_t, 256> oddities = make_oddities();

// A decoding needs more drop places than text has past this many beyond one
// in 16 codes: the search stops there, long before the end of a wrong key's
// file.
constexpr std::uint64_t drop_grace = 64;

}  // namespace

// A beam over decodings of the codes since the search began: each hypothesis
// is a phase of the key and the group turns, with its count of drop places
// (changes of phase) and a node in the trellis per code, whose back-pointers
// give the bytes it decoded. Two that reach the same phase and turns decode
// alike from there on: the one with fewer drop places stays (with as many,
// the one with fewer odd bytes), and where both are as good, the bytes in
// which they differ are in doubt.
struct unsubstitution_coder::search {
  // The group turns three bits each, so that two compare and hash as one
  // word.
  using packed_turns = std::uint64_t;
  static constexpr unsigned turn_bits = 3;
  static_assert(group_count * turn_bits <= 64);

  static packed_turns pack(const group_turns& turns) {
    packed_turns packed = 0;
    for (std::size_t g = 0; g < group_count; ++g) {
      packed |= packed_turns{turns[g]} << (g * turn_bits);
    }
    return packed;
  }
  static group_turns unpack(packed_turns packed) {
    group_turns turns{};
    for (std::size_t g = 0; g < group_count; ++g) {
      turns[g] = static_cast<std::uint8_t>(packed >> (g * turn_bits) & 7);
    }
    return turns;
  }

  struct hypothesis {
    packed_turns turns = 0;
    std::uint8_t phase = 0;   // of its last code
    std::uint16_t node = 0;   // its node in the column being filled
    std::uint16_t doubt = 0;  // bytes in doubt where it met one as good
    std::uint32_t drops = 0;
    std::uint32_t oddity = 0;       // of its bytes since the search began
    std::int64_t last_switch = -1;  // column of its last change of phase
  };

  // Node bits: the decoded byte and the hypothesis it came from.
  static constexpr std::size_t slots = 64;
  static constexpr unsigned parent_shift = 8;
  // A hypothesis with more drop places than the best plus this is given up.
  // A wrong phase may decode a few codes before it fails, long enough for
  // the right one to need a second change of phase.
  static constexpr std::uint32_t margin = 2;
  static constexpr std::uint32_t resync_cost = 2;
  // The best hypothesis is taken once it has held its phase this long and no
  // other with as few drop places is left beside it.
  static constexpr std::int64_t held_enough = 32;
  static_assert(held_enough <= static_cast<std::int64_t>(lookback));

  search() : nodes(window * slots), doubts(window * slots) {}

  std::array<std::uint8_t, window> codes{};
  std::vector<std::uint16_t> nodes;
  // Per node: the bytes in doubt where its hypothesis met another as good;
  // counted only if the chosen decoding goes through it (at most 255).
  std::vector<std::uint8_t> doubts;
  std::array<hypothesis, slots> live{};
  std::array<hypothesis, slots> next{};
  std::size_t live_count = 0;
  std::size_t next_count = 0;
  // Where next holds each phase and turns: slot + 1 by hash, valid in the
  // step whose stamp it bears.
  static constexpr std::size_t index_size = 256;
  std::array<std::uint8_t, index_size> index_slot{};
  std::array<std::uint32_t, index_size> index_stamp{};
  std::uint32_t stamp = 0;
  // next's order as one number each, lower better; the worst of a full next
  // once known, and a rank no better than it: replacing the worst only
  // lowers the worst rank, so whatever is not below the bound cannot enter.
  std::array<std::uint64_t, slots> next_rank{};
  std::size_t worst = slots;
  std::uint64_t worst_bound = std::numeric_limits<std::uint64_t>::max();
  // This step's code under each phase: its owner.
  std::array<const decoding::code_owner*, 2 * key_string_limit> owners{};
  std::size_t columns = 0;
  // The column of the code that stopped the straight run: the search
  // settles only after it.
  std::int64_t stop_column = -1;

  // Fewer drop places first, then fewer odd bytes.
  static bool better(const hypothesis& a, const hypothesis& b) {
    return a.drops != b.drops ? a.drops < b.drops : a.oddity < b.oddity;
  }
  static std::uint64_t rank(const hypothesis& h) { return std::uint64_t{h.drops} << 32 | h.oddity; }
  static bool tied(const hypothesis& a, const hypothesis& b) {
    return a.drops == b.drops && a.oddity == b.oddity;
  }

  std::uint16_t& node(std::size_t column, std::size_t slot) { return nodes[column * slots + slot]; }
  static std::uint8_t value_of(std::uint16_t n) { return static_cast<std::uint8_t>(n); }
  static std::size_t parent_of(std::uint16_t n) { return (n >> parent_shift) & (slots - 1); }

  void begin(const group_turns& turns, std::uint8_t phase) {
    live[0] = hypothesis{pack(turns), phase, 0, 0, 0, 0, -1};
    live_count = 1;
    columns = 0;
    stop_column = -1;
  }

  std::uint32_t fewest_drops() const {
    std::uint32_t fewest = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t i = 0; i < live_count; ++i) {
      fewest = std::min(fewest, live[i].drops);
    }
    return fewest;
  }

  // The bytes in which the paths back from slots a and b of `column`
  // differ, until they meet.
  std::uint16_t differences(std::int64_t column, std::size_t a, std::size_t b) {
    std::uint16_t count = 0;
    for (; column >= 0 && a != b; --column) {
      const std::uint16_t na = node(static_cast<std::size_t>(column), a);
      const std::uint16_t nb = node(static_cast<std::size_t>(column), b);
      count = static_cast<std::uint16_t>(count + (value_of(na) != value_of(nb)));
      a = parent_of(na);
      b = parent_of(nb);
    }
    return count;
  }

  static std::size_t hash(packed_turns turns, std::uint8_t phase) {
    const std::uint64_t mixed = (turns * 16 + phase) * 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(mixed >> 56);
  }

  void offer(const hypothesis& from, std::size_t parent, std::uint8_t phase, std::uint32_t drops,
             std::int64_t last_switch, bool resync = false) {
    const decoding::code_owner& owner = *owners[phase];
    if (!owner.owned) {
      return;
    }
    hypothesis h;
    h.turns = from.turns;
    if (owner.group != decoding::no_group) {
      const unsigned shift = owner.group * turn_bits;
      if ((h.turns >> shift & 7) != owner.turn && !resync) {
        return;
      }
      const unsigned turn = owner.turn + 1U == owner.group_size ? 0 : owner.turn + 1U;
      h.turns = (h.turns & ~(packed_turns{7} << shift)) | packed_turns{turn} << shift;
    }
    h.phase = phase;
    h.node = static_cast<std::uint16_t>(owner.value | parent << parent_shift);
    h.doubt = resync ? 1 : 0;
    h.drops = drops;
    h.oddity = from.oddity + oddities[owner.value];
    h.last_switch = last_switch;

    std::size_t at = hash(h.turns, phase);
    for (std::size_t probe = 0; probe < index_size; ++probe, at = (at + 1) % index_size) {
      if (index_stamp[at] != stamp) {
        break;
      }
      hypothesis& same = next[index_slot[at] - 1U];
      if (same.phase != phase || same.turns != h.turns) {
        continue;
      }
      if (better(h, same)) {
        same = h;
        next_rank[index_slot[at] - 1U] = rank(h);
        worst = slots;
      } else if (!better(same, h) && columns > 0) {
        same.doubt = static_cast<std::uint16_t>(
            same.doubt +
            differences(static_cast<std::int64_t>(columns) - 1, parent_of(same.node), parent));
      }
      return;
    }
    std::size_t slot = next_count;
    const std::uint64_t h_rank = rank(h);
    if (next_count == slots) {
      if (h_rank >= worst_bound) {
        return;
      }
      if (worst == slots) {
        worst = static_cast<std::size_t>(std::max_element(next_rank.begin(), next_rank.end()) -
                                         next_rank.begin());
        worst_bound = next_rank[worst];
        if (h_rank >= worst_bound) {
          return;
        }
      }
      slot = worst;
      worst = slots;
    } else {
      ++next_count;
    }
    next[slot] = h;
    next_rank[slot] = h_rank;
    // A slot taken over leaves its old entry, which no longer matches.
    if (index_stamp[at] != stamp) {
      index_stamp[at] = stamp;
      index_slot[at] = static_cast<std::uint8_t>(slot + 1);
    }
  }

  // One more code; false when no hypothesis decodes it.
  bool step(std::uint8_t code, std::size_t phases, const common::key_addends& addends) {
    const auto column = static_cast<std::int64_t>(columns);
    codes[columns] = code;
    for (std::size_t q = 0; q < phases; ++q) {
      owners[q] = &decoding::code_owners[static_cast<std::uint8_t>(code + *addends.at(q))];
    }
    const std::uint32_t fewest = fewest_drops();
    next_count = 0;
    ++stamp;
    worst = slots;
    worst_bound = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = 0; i < live_count; ++i) {
      const hypothesis& h = live[i];
      const auto stay = static_cast<std::uint8_t>((h.phase + 1) % phases);
      offer(h, i, stay, h.drops, h.last_switch);
      if (h.drops >= fewest + margin) {
        continue;
      }
      for (std::size_t q = 0; q < phases; ++q) {
        if (q != stay) {
          offer(h, i, static_cast<std::uint8_t>(q), h.drops + 1, column);
        }
      }
    }
    if (next_count == 0) {
      // No phase decodes the code under any turns kept: a turn taken wrong
      // at an earlier drop place (or a damaged code). The code is taken as
      // its group's turn, at the cost of two drop places and a byte in
      // doubt, so that the thresholds still refuse what this explains away.
      for (std::size_t i = 0; i < live_count; ++i) {
        const hypothesis& h = live[i];
        if (h.drops != fewest) {
          continue;
        }
        const auto stay = static_cast<std::uint8_t>((h.phase + 1) % phases);
        for (std::size_t q = 0; q < phases; ++q) {
          offer(h, i, static_cast<std::uint8_t>(q), h.drops + resync_cost,
                q == stay ? h.last_switch : column, true);
        }
      }
    }
    if (next_count == 0) {
      return false;
    }
    std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t j = 0; j < next_count; ++j) {
      best = std::min(best, next[j].drops);
    }
    live_count = 0;
    for (std::size_t j = 0; j < next_count; ++j) {
      if (next[j].drops <= best + margin) {
        node(columns, live_count) = next[j].node;
        doubts[columns * slots + live_count] =
            static_cast<std::uint8_t>(std::min<std::uint16_t>(next[j].doubt, 255));
        live[live_count++] = next[j];
      }
    }
    ++columns;
    return true;
  }

  // The best hypothesis, and how many are as good.
  std::size_t best(std::size_t& as_good) const {
    std::size_t chosen = 0;
    for (std::size_t i = 1; i < live_count; ++i) {
      if (better(live[i], live[chosen])) {
        chosen = i;
      }
    }
    as_good = 0;
    for (std::size_t i = 0; i < live_count; ++i) {
      as_good += tied(live[i], live[chosen]);
    }
    return chosen;
  }

  // Whether the best hypothesis is clear: its phase held long enough, and
  // every other one with more drop places (a recent change of phase, which
  // a later stop would look back on again).
  bool settled(std::size_t& chosen) const {
    const auto last = static_cast<std::int64_t>(columns) - 1;
    if (last <= stop_column) {
      return false;
    }
    std::size_t as_good = 0;
    chosen = best(as_good);
    if (as_good != 1 || last - live[chosen].last_switch < held_enough) {
      return false;
    }
    for (std::size_t i = 0; i < live_count; ++i) {
      if (i != chosen && live[i].drops == live[chosen].drops) {
        return false;
      }
    }
    return true;
  }

  // The bytes of hypothesis `chosen`, into out[0, columns); marks first
  // where the others as good differ. Returns the bytes in doubt.
  std::uint64_t trace(std::size_t chosen, std::uint8_t* out) {
    const auto last = static_cast<std::int64_t>(columns) - 1;
    std::uint64_t doubt = 0;
    for (std::size_t i = 0; i < live_count; ++i) {
      if (i != chosen && tied(live[i], live[chosen])) {
        doubt += differences(last, chosen, i);
      }
    }
    std::size_t slot = chosen;
    for (std::int64_t column = last; column >= 0; --column) {
      const auto at = static_cast<std::size_t>(column) * slots + slot;
      out[column] = value_of(nodes[at]);
      doubt += doubts[at];
      slot = parent_of(nodes[at]);
    }
    return doubt;
  }
};

std::span<const unsubstitution_coder::kernel> unsubstitution_coder::kernels() {
  static constexpr common::kernel<straight_kernel> table[] = {
#ifdef QUV_HAS_AVX512
      {"avx512",
       common::needs(common::instruction_set::avx512bw, common::instruction_set::avx512vbmi,
                     common::instruction_set::avx512vbmi2),
       decoding::decode_straight_avx512},
#endif
      {"scalar", 0, decoding::decode_straight_scalar},
  };
  return table;
}

unsubstitution_coder::unsubstitution_coder(const common::key_string& key, const kernel& chosen)
    : addends_(key, unmix_pattern), run_(chosen.run), phases_(phases_of(addends_)) {
  if (phases_ > 1) {
    search_ = std::make_unique<search>();
  }
}

unsubstitution_coder::~unsubstitution_coder() = default;

std::size_t unsubstitution_coder::code(std::span<const std::uint8_t> in, std::uint8_t* out) {
  std::size_t written = 0;
  std::size_t at = 0;
  while (at < in.size() && !failed_at_) {
    written +=
        searching_ ? code_searching(in, at, out + written) : code_straight(in, at, out + written);
  }
  return failed_at_ ? 0 : written;
}

// The held-back tail goes out first, so that it and the new run lie in order;
// the last codes of the run are held back again, for a search to take back.
std::size_t unsubstitution_coder::code_straight(std::span<const std::uint8_t> in, std::size_t& at,
                                                std::uint8_t* out) {
  std::copy_n(tail_bytes_.begin(), tail_size_, out);
  const std::span<const std::uint8_t> rest = in.subspan(at);
  const std::size_t decoded = run_(rest, out + tail_size_, addends_, place_, turns_);
  codes_seen_ += decoded;
  const std::size_t run = tail_size_ + decoded;
  const std::size_t held = std::min(lookback, run);

  std::array<std::uint8_t, lookback> held_codes;
  const std::size_t from_tail = held > decoded ? held - decoded : 0;
  std::copy_n(tail_codes_.begin() + static_cast<std::ptrdiff_t>(tail_size_ - from_tail), from_tail,
              held_codes.begin());
  std::copy_n(rest.begin() + static_cast<std::ptrdiff_t>(decoded - (held - from_tail)),
              held - from_tail, held_codes.begin() + static_cast<std::ptrdiff_t>(from_tail));

  if (decoded == rest.size()) {
    tail_codes_ = held_codes;
    std::copy_n(out + run - held, held, tail_bytes_.begin());
    tail_size_ = held;
    at = in.size();
    return run - held;
  }
  at += decoded;
  tail_size_ = 0;
  if (phases_ == 1) {
    fail_at(codes_seen_);  // no other phase to try: the code is wrong
    return run;
  }
  if (!first_stop_) {
    first_stop_ = codes_seen_;
  }
  group_turns turns = turns_;
  rewind(turns, out + run - held, held);
  const auto phase =
      static_cast<std::uint8_t>((place_ % phases_ + phases_ - (held + 1) % phases_) % phases_);
  search_->begin(turns, phase);
  for (std::size_t i = 0; i < held; ++i) {
    search_->step(held_codes[i], phases_, addends_);  // they decode as before
  }
  search_->stop_column = static_cast<std::int64_t>(held);
  searching_ = true;
  return run - held;
}

std::size_t unsubstitution_coder::code_searching(std::span<const std::uint8_t> in, std::size_t& at,
                                                 std::uint8_t* out) {
  while (at < in.size()) {
    const std::uint64_t index = codes_seen_++;
    if (!search_->step(in[at++], phases_, addends_) || refused_so_far()) {
      fail_at(index);
      return 0;
    }
    std::size_t chosen = 0;
    if (search_->settled(chosen)) {
      return settle(out, false);
    }
    if (search_->columns == window) {
      return settle(out, false);
    }
  }
  return 0;
}

// Takes the best hypothesis's bytes. Where it settled on its own, its last
// codes, all of one phase, become the straight run's held-back tail; where
// the window is full it goes on searching from the best alone.
std::size_t unsubstitution_coder::settle(std::uint8_t* out, bool at_end) {
  search& s = *search_;
  std::size_t chosen = 0;
  const bool clear = !at_end && s.settled(chosen);
  if (!clear) {
    std::size_t as_good = 0;
    chosen = s.best(as_good);
  }
  const search::hypothesis best = s.live[chosen];
  in_doubt_ += s.trace(chosen, out);
  drop_places_ += best.drops;
  const std::size_t columns = s.columns;
  if (clear) {
    const auto since_switch =
        static_cast<std::size_t>(static_cast<std::int64_t>(columns) - best.last_switch);
    tail_size_ = std::min({lookback, columns, since_switch});
    const std::size_t from = columns - tail_size_;
    std::copy_n(s.codes.begin() + static_cast<std::ptrdiff_t>(from), tail_size_,
                tail_codes_.begin());
    std::copy_n(out + from, tail_size_, tail_bytes_.begin());
    place_ = (best.phase + 1U) % phases_;
    turns_ = search::unpack(best.turns);
    searching_ = false;
    return from;
  }
  if (!at_end) {
    s.begin(search::unpack(best.turns), best.phase);
    s.live[0].last_switch = best.last_switch - static_cast<std::int64_t>(columns);
  }
  return columns;
}

bool unsubstitution_coder::refused_so_far() const {
  const std::uint64_t drops = drop_places_ + (searching_ ? search_->fewest_drops() : 0);
  return drops > drop_grace + codes_seen_ / 16;
}

void unsubstitution_coder::fail_at(std::uint64_t code_index) {
  failed_at_ = code_index;
}

std::size_t unsubstitution_coder::close(std::uint8_t* out) {
  if (failed_at_) {
    return 0;
  }
  std::size_t written = 0;
  if (searching_) {
    written = settle(out, true);
    searching_ = false;
  } else {
    written = std::copy_n(tail_bytes_.begin(), tail_size_, out) - out;
    tail_size_ = 0;
  }
  // Real text has at most one drop place in 16 codes and few bytes in
  // doubt; a decoding that needs more explains a wrong key or another file.
  if (drop_places_ > codes_seen_ / 16 || in_doubt_ > codes_seen_ / 100) {
    fail_at(first_stop_.value_or(0));
    return 0;
  }
  return written;
}

std::optional<std::string> unsubstitution_coder::failure() const {
  if (!failed_at_) {
    return std::nullopt;
  }
  return "wrong key, or not homosub output, or damaged, at byte " + std::to_string(*failed_at_);
}

std::string unsubstitution_coder::end_note() const {
  if (failed_at_ || addends_.null()) {
    return {};
  }
  return "dropped bytes found at " + std::to_string(drop_places_) + " places, " +
         std::to_string(in_doubt_) + " output bytes in doubt\n";
}

}  // namespace homosub
