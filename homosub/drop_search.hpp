#pragma once

// The search for dropped bytes behind homosub's codes. The hidden state of a
// decoding is the key's place (the offset of the code's byte modulo the
// key's phases) and the group turns. A run of dropped bytes moves the place
// by its length; under the right place a code decodes to a code its
// character owns at its group's turn, under a wrong one it mostly does not.
// The search keeps every decoding that still fits, each with the cost of its
// drops and of its bytes (how unlikely they are, in eighths of a bit), and
// lets a decoding go only when it costs more than the best by the margin or
// no longer decodes. A byte is certain where every decoding kept agrees on
// it; where two decodings meet in one state (and then decode alike), the
// bytes where they differed are in doubt unless the dearer one is past the
// margin.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/key_addends.hpp"
#include "homosub/kernels/kernels.hpp"
#include "homosub/substitution.hpp"
#include "homosub/text_prior.hpp"

namespace homosub {

// The group turns, three bits each, so that two states compare as one word;
// the slot of no group (singles) stays 0.
using packed_turns = std::uint64_t;
inline constexpr unsigned turn_bits = 3;
static_assert((group_count + 1) * turn_bits <= 64);

packed_turns pack(const group_turns& turns);
group_turns unpack(packed_turns packed);

using cost = std::uint32_t;

// How unlikely each decoded byte and each move of the key's place is. The
// byte costs start from what text is made of and learn from the bytes the
// search settles; the moves start from the lengths of dropped runs in text
// (one byte: a backslash or a bracket; two to four: a UTF-8 letter) folded
// onto the key's phases, and learn from the moves the search settles.
class drop_model {
 public:
  // What the costs of a byte after a byte start from: the pairs of the text
  // a Unix system ships (text_prior.hpp), or each byte's own share alone,
  // which leads the search less where a file is unlike that text.
  enum class start { system_text, byte_shares };

  explicit drop_model(std::size_t phases, start from = start::system_text);

  // A byte after `before`, both kept characters.
  cost of_byte(std::uint8_t before, std::uint8_t value) const {
    return byte_cost_[rank_[before] * characters + rank_[value]];
  }
  // A drop that moves the place by `shift` (1 to phases - 1) before
  // `value`, and no such drop before it: in troff a backslash comes before
  // most dashes, in code an underscore between letters.
  cost of_move(std::size_t shift, std::uint8_t value) const {
    return move_cost_[shift] + drop_cost_[rank_[value]];
  }
  cost of_stay(std::uint8_t value) const { return stay_cost_[rank_[value]]; }
  // The same by parts, for a search that weighs one code under every place:
  // of_byte(before, value) is byte_row(before)[rank(value)], of_move(shift,
  // value) is of_shift(shift) + of_drop_by_rank(rank(value)).
  static std::uint8_t rank(std::uint8_t value) { return rank_[value]; }
  const std::uint16_t* byte_row(std::uint8_t before) const {
    return byte_cost_.data() + rank_[before] * characters;
  }
  cost of_shift(std::size_t shift) const { return move_cost_[shift]; }
  cost of_drop_by_rank(std::uint8_t rank) const { return drop_cost_[rank]; }
  cost of_stay_by_rank(std::uint8_t rank) const { return stay_cost_[rank]; }
  // The least any drop and the byte after it cost where `before` came
  // before.
  cost cheapest_drop(std::uint8_t before) const {
    return cheapest_move_drop_ + row_least_[rank_[before]];
  }

  void learn_byte(std::uint8_t before, std::uint8_t value);
  // Lets go of the bytes learnt, not the moves: for a decoder that learns
  // its text again from a better decoding of it.
  void forget_bytes();
  void learn_move(std::size_t shift, std::uint8_t value);
  // How often the place moved: `moves` in `codes`.
  void learn_rate(std::uint64_t moves, std::uint64_t codes);
  // Whether two drops that cancel out cost more than `margin`: a straight
  // run then has no other decoding that fits, and need not be searched.
  bool straight_worth_it(cost margin) const;
  // Takes what was learnt into the costs: the moves each time, the bytes
  // each time as many again have been learnt (up to every 64 Ki bytes), or
  // with `all` at once.
  void refresh(bool all = false);

 private:
  // The characters a code can stand for, by rank.
  static constexpr std::size_t characters = 117;
  static_assert(characters == text_prior_characters);
  static constexpr std::array<std::uint8_t, 256> make_ranks();
  static const std::array<std::uint8_t, 256> rank_;

  void refresh_bytes();

  std::size_t phases_;
  start start_;
  std::array<double, characters> prior_{};
  std::array<std::uint32_t, characters> counts_{};
  std::vector<std::uint16_t> pair_counts_;
  std::vector<std::uint16_t> byte_cost_;
  std::uint64_t learnt_ = 0;
  std::uint64_t next_refresh_ = 0;
  std::array<std::uint32_t, 2 * common::key_string::max_length> move_counts_{};
  std::array<double, 2 * common::key_string::max_length> move_prior_{};
  std::array<cost, 2 * common::key_string::max_length> move_cost_{};
  std::array<std::uint32_t, characters> drops_before_{};
  std::array<cost, characters> drop_cost_{};
  std::array<cost, characters> stay_cost_{};
  double rate_ = 0;
  cost move_base_ = 0;
  cost cheapest_move_drop_ = 0;
  std::array<cost, characters> row_least_{};
};

class drop_search {
 public:
  // Codes a search holds at most.
  static constexpr std::size_t window = 256;
  // A decoding dearer than the best by more than this no longer fits.
  static constexpr cost margin = 32 * 8;

  drop_search(const common::key_addends& addends, std::size_t phases);

  // Starts from one state: the turns before the first code (with `unsure`
  // the fields of groups whose turn is not known: all ones), the place the
  // first code takes if nothing was dropped before it, and the byte before.
  void begin(const group_turns& turns, packed_turns unsure, std::size_t place, std::uint8_t before);

  // One more code; false where no decoding kept decodes it.
  bool step(std::uint8_t code);

  std::size_t columns() const { return columns_; }
  std::uint8_t code_at(std::size_t column) const { return codes_[column]; }
  bool full() const { return columns_ == window; }
  // Whether one decoding is left: every byte it gives is then decided.
  bool alone() const { return live_count_ == 1; }

  struct outcome {
    std::size_t columns = 0;
    std::uint32_t drops = 0;
    // The state after the last code: the chosen decoding's own turns, and
    // the groups whose turn another decoding kept gives otherwise.
    packed_turns turns = 0;
    packed_turns unsure = 0;
    std::size_t next_place = 0;
    // Codes since the chosen decoding's last drop, and since its last byte
    // in doubt: a tail decided under one place.
    std::size_t since_drop = 0;
    std::size_t since_doubt = 0;
    // The chosen decoding's drops that moved the place by its commonest
    // shift.
    std::uint32_t commonest_moves = 0;
  };

  // The best decoding's bytes into out[0, columns) and, for each, whether it
  // is in doubt (another decoding kept gives it otherwise). Its bytes and
  // drops from column `learn_from` on teach the model; they count once the
  // caller refreshes it.
  outcome finish(std::uint8_t* out, bool* in_doubt, drop_model& model, std::size_t learn_from);

  // After finish() on a full window: goes on from every decoding kept, in
  // a new window, so that none that still fits is let go.
  void carry_on();

  void set_model(const drop_model* model) { model_ = model; }

 private:
  static constexpr std::int32_t none = std::numeric_limits<std::int32_t>::max();
  static constexpr std::size_t slots = 2 * common::key_string::max_length;

  // Decodings that reach the same place decode every later code to the same
  // byte: they are kept as one, the cheaper one's bytes, with the turns on
  // which they differ unsure (any turn fits there until the group's next
  // code). What they gave before is then in doubt where they differed.
  struct hypothesis {
    packed_turns turns = 0;  // unsure fields all ones
    packed_turns own = 0;    // the turns of its own bytes
    cost total = 0;
    std::uint32_t drops = 0;
    std::uint8_t phase = 0;  // the place of its last code
    std::uint8_t parent = 0;
    std::uint8_t value = 0;
    std::uint8_t shift = 0;  // the move before its last code, 0 for none
    // The lowest column that it, or a decoding met on its way, disagrees
    // from; and where those met at its last code disagree from.
    std::int32_t doubt_from = none;
    std::int32_t met_from = none;
  };

  // A decoding that reached a place another, cheaper one reached too.
  struct met_decoding {
    packed_turns turns;
    cost total;
    std::int32_t doubt_from;
    std::uint8_t parent;
  };

  // Four bytes: a window of them for every place stays small.
  struct node {
    std::uint8_t value;
    std::uint8_t parent : 4;
    std::uint8_t shift : 4;
    std::int16_t doubt_from;  // the column a meeting here puts in doubt from
  };
  static_assert(slots <= 16 && sizeof(node) == 4);

  // One code under each place, for this key. A single fits wherever a
  // character owns it; a group code only where a decoding's turn of its
  // group is the code's, or unsure: those places are listed apart.
  struct code_view {
    struct group_code {
      std::uint8_t place;
      std::uint8_t slot;
      std::uint8_t turn;
    };
    std::uint16_t singles = 0;  // a bit for each place where a single owns it
    std::uint8_t groups = 0;
    std::array<std::uint8_t, slots> rank{};
    std::array<group_code, slots> group_codes{};
  };

  node& at(std::size_t column, std::size_t slot) { return nodes_[column * slots + slot]; }
  // The lowest column where the paths back from two slots of `column`
  // differ.
  std::int32_t parting(std::int32_t column, std::size_t a, std::size_t b);
  void offer(const hypothesis& h, std::size_t parent, std::size_t place, std::size_t shift,
             const code_owner& owner, cost total);
  void meet(hypothesis& h, const met_decoding& other);

  const common::key_addends& addends_;
  std::size_t phases_;
  const drop_model* model_ = nullptr;
  std::vector<code_view> views_;  // by code
  std::vector<node> nodes_;
  std::array<std::uint8_t, window> codes_{};
  std::array<hypothesis, slots> live_{};
  std::array<hypothesis, slots> next_{};
  std::size_t live_count_ = 0;
  std::size_t next_count_ = 0;
  std::array<std::array<met_decoding, slots>, slots> met_{};
  std::array<std::uint8_t, slots> met_count_{};
  // Where next_ holds each place, valid in the step whose stamp it bears.
  std::array<std::uint8_t, slots> slot_of_{};
  std::array<std::uint32_t, slots> slot_stamp_{};
  std::uint32_t stamp_ = 0;
  std::size_t columns_ = 0;
};

}  // namespace homosub
