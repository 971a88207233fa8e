// The decoder: straight runs through the chosen kernel, and the drop search
// where a run stops.
#include "homosub/decoder.hpp"

#include <algorithm>
#include <limits>

#include "homosub/drop_search.hpp"
#include "homosub/tail_weighing.hpp"

namespace homosub {

namespace {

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

// Control characters other than tab, line ends and form feed: text has
// next to none, what a wrong key gives has one byte in four.
std::size_t odd_controls(const std::uint8_t* bytes, std::size_t count) {
  std::size_t odd = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    odd += b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' ? 1 : 0;
  }
  return odd;
}

// Codes a search that goes on (where drops are dense) takes at least before
// it settles again.
constexpr std::size_t settle_every = 128;

// Bytes before a stop that teach the search what this file's text is like.
constexpr std::size_t learnt_before_stop = 256;

// Real text moves the key's place at fewer than one code in three, even in
// troff where every other word has a backslash; a wrong key needs a move at
// two codes in five.
bool too_dense(std::uint64_t drops, std::uint64_t codes) {
  return drops * 3 > codes + 8;
}

// Text can drop a byte before most codes for a while, where troff draws a
// box with "\-" and "|": nearly every drop is then the same escape, a move
// by one shift. Where the key's place was lost, or the codes are not
// homosub's, the moves fall on every shift.
bool regular(const drop_search::outcome& result) {
  return result.commonest_moves * 4 >= result.drops * 3;
}

}  // namespace

unsubstitution_coder::unsubstitution_coder(const common::key_string& key, const kernel& chosen)
    : addends_(key, unmix_signs), run_(chosen.run), phases_(phases_of(addends_)) {
  if (phases_ > 1) {
    model_ = std::make_unique<drop_model>(phases_);
    search_ = std::make_unique<drop_search>(addends_, phases_);
    search_->set_model(model_.get());
    doubt_flags_ = std::make_unique<bool[]>(drop_search::window);
    scouted_codes_ = std::make_unique<std::uint8_t[]>(scouted);
    gathering_ = true;
  }
}

unsubstitution_coder::~unsubstitution_coder() = default;

std::size_t unsubstitution_coder::code_bound(std::size_t n) const {
  return n + scouted + drop_search::window + lookback;
}

std::size_t unsubstitution_coder::close_bound() const {
  return scouted + drop_search::window + lookback;
}

void unsubstitution_coder::resume_straight(std::uint64_t codes, const group_turns& turns,
                                           std::span<const std::uint8_t> last) {
  const std::size_t taken = std::min<std::uint64_t>(last.size(), codes);
  const std::uint64_t first_place = codes - taken;
  std::array<std::uint8_t, resume_codes> bytes{};
  for (std::size_t i = 0; i < taken; ++i) {
    const std::uint8_t code = last[last.size() - taken + i];
    bytes[i] = code_owners[static_cast<std::uint8_t>(code + *addends_.at(first_place + i))].value;
  }
  // The last codes held back, the bytes before them given, as a straight
  // run leaves them.
  const std::size_t held = std::min(lookback, taken);
  for (std::size_t i = 0; i < held; ++i) {
    tail_codes_[i] = last[last.size() - held + i];
    tail_bytes_[i] = bytes[taken - held + i];
  }
  tail_size_ = held;
  remember(bytes.data(), taken - held);
  gathering_ = false;  // its first codes decoded straight: a first pass learns nothing
  place_ = codes;
  turns_ = turns;
  codes_seen_ = codes;
  written_ = codes - held;
  straight_ = codes;
  locked_ = codes >= locked_after;
}

std::size_t unsubstitution_coder::code(std::span<const std::uint8_t> in, std::uint8_t* out) {
  if (!gathering_) {
    return code_run(in, out);
  }
  const std::size_t take = std::min(scouted - scouted_size_, in.size());
  std::copy_n(in.begin(), take, scouted_codes_.get() + scouted_size_);
  scouted_size_ += take;
  if (scouted_size_ < scouted) {
    return 0;
  }
  gathering_ = false;
  const std::size_t written = decode_scouted(out, false);
  if (failed_at_) {
    return 0;
  }
  const std::size_t more = code_run(in.subspan(take), out + written);
  return failed_at_ ? 0 : written + more;
}

std::size_t unsubstitution_coder::decode_scouted(std::uint8_t* out, bool at_end) {
  const std::span<const std::uint8_t> first(scouted_codes_.get(), scouted_size_);
  std::vector<doubt_report::stretch>* const sink = all_stretches_;
  const std::size_t listed = sink != nullptr ? sink->size() : 0;
  // Only the pass whose bytes are given lists its stretches in doubt.
  const auto pass = [&](bool given) {
    all_stretches_ = given ? sink : nullptr;
    std::size_t written = code_run(first, out);
    if (at_end && !failed_at_) {
      written += close_run(out + written);
    }
    all_stretches_ = sink;
    return written;
  };
  const auto three_passes = [&] {
    pass(false);
    const std::uint64_t learnt = learnt_;
    model_->refresh(learnt > 0);
    restart();
    std::size_t written = pass(learnt == 0);
    if (!failed_at_ && learnt > 0) {
      // The bytes again, from the better decoding the second pass gave.
      model_->forget_bytes();
      for (std::size_t i = 1; i < written; ++i) {
        model_->learn_byte(out[i - 1], out[i]);
      }
      model_->refresh(true);
      restart();
      learnt_ = learnt;
      written = pass(true);
    }
    return written;
  };
  const auto start_again = [&](drop_model::start from) {
    model_.reset();  // its memory goes to the new one: the run's peak stays
    model_ = std::make_unique<drop_model>(phases_, from);
    search_->set_model(model_.get());
    restart();
    if (sink != nullptr) {
      sink->resize(listed);  // not what a failed pass listed
    }
    learnt_ = 0;
  };
  std::size_t written = three_passes();
  if (!failed_at_) {
    return written;
  }
  // What the system's text or what was learnt says can lead the search to
  // drops denser than it follows (troff's synopses): the first codes are
  // then decoded again from each byte's own share alone, three times, and
  // at last once, with nothing learnt.
  start_again(drop_model::start::byte_shares);
  written = three_passes();
  if (!failed_at_) {
    return written;
  }
  start_again(drop_model::start::byte_shares);
  return pass(true);
}

void unsubstitution_coder::restart() {
  place_ = 0;
  turns_ = {};
  unsure_ = 0;
  tail_size_ = 0;
  recent_size_ = 0;
  straight_ = 0;
  locked_ = false;
  searching_ = false;
  stop_column_ = 0;
  codes_seen_ = 0;
  written_ = 0;
  // learnt_ stays: the bytes a pass learnt from are not learnt twice.
  report_ = {};
  last_doubt_ = 0;
  failed_at_.reset();
  failed_unlocked_ = false;
}

std::size_t unsubstitution_coder::code_run(std::span<const std::uint8_t> in, std::uint8_t* out) {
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
  const key_row key{.addends = addends_.at(0), .period = addends_.period()};
  std::size_t decoded = run_(rest.data(), rest.size(), out + tail_size_, key, place_, turns_);
  // A vector kernel may stop short of the code that fails: the scalar one
  // finds it.
  decoded += scalar::decode(rest.data() + decoded, rest.size() - decoded,
                            out + tail_size_ + decoded, key, place_, turns_);
  codes_seen_ += decoded;
  straight_ += decoded;
  locked_ = locked_ || straight_ >= locked_after;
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
    remember(out, run - held);
    written_ += run - held;
    return run - held;
  }
  at += decoded;
  // At a file's first stop, near its start, the search goes back to the
  // first code: a run of one character decodes under more than one place,
  // so the codes before a stop can fit a wrong place for longer there.
  const bool from_start = codes_seen_ == decoded && tail_size_ == 0 && run <= start_lookback;
  const std::size_t back = from_start ? run : held;
  const std::uint8_t* const back_codes = from_start ? rest.data() : held_codes.data();
  tail_size_ = 0;
  if (phases_ == 1) {
    fail_at(codes_seen_);  // no other place to try: the code is wrong
    return run;
  }
  remember(out, run - back);
  const std::size_t new_bytes =
      written_ + run - back > learnt_ ? written_ + run - back - learnt_ : 0;
  const std::size_t m = std::min({recent_size_, learnt_before_stop, new_bytes});
  for (std::size_t i = recent_size_ - m + 1; i < recent_size_; ++i) {
    model_->learn_byte(recent_[i - 1], recent_[i]);
  }
  learnt_ = std::max(learnt_, written_ + run - back);
  model_->refresh();
  group_turns turns = turns_;
  rewind(turns, out + run - back, back);
  const std::size_t first_place =
      static_cast<std::size_t>((place_ % phases_ + phases_ - back % phases_) % phases_);
  search_->begin(turns, unsure_, first_place,
                 run > back ? out[run - back - 1] : std::uint8_t{'\n'});
  for (std::size_t i = 0; i < back; ++i) {
    search_->step(back_codes[i]);  // they decode as before
  }
  stop_column_ = back;
  searching_ = true;
  written_ += run - back;
  return run - back;
}

std::size_t unsubstitution_coder::code_searching(std::span<const std::uint8_t> in, std::size_t& at,
                                                 std::uint8_t* out) {
  while (at < in.size()) {
    const std::uint64_t index = codes_seen_++;
    if (!search_->step(in[at++])) {
      fail_at(index);
      return 0;
    }
    if (search_->columns() > stop_column_ && search_->alone()) {
      return settle(out, false);
    }
    if (search_->full()) {
      return settle(out, false);
    }
  }
  return 0;
}

// Takes the best decoding's bytes. Where it is the only one left, its last
// codes, all of one place and certain, become the straight run's held-back
// tail; where the window is full or the input ends, the others are let go
// and what they disagreed on is in doubt.
std::size_t unsubstitution_coder::settle(std::uint8_t* out, bool at_end) {
  drop_search& s = *search_;
  const bool alone = s.alone();
  const drop_search::outcome result =
      s.finish(out, doubt_flags_.get(), *model_, learnt_ > written_ ? learnt_ - written_ : 0);
  learnt_ = std::max(learnt_, written_ + result.columns);
  const std::uint64_t first_code = codes_seen_ - result.columns;
  const std::size_t odd = odd_controls(out, result.columns);
  // Once the key's place is found, a stretch as dense as a wrong key's is
  // followed where its moves are regular and its bytes are not garbled.
  const bool garbled = odd * 8 > result.columns;
  if ((too_dense(result.drops, result.columns) && !(locked_ && regular(result) && !garbled)) ||
      (!locked_ && result.columns >= locked_after && garbled)) {
    fail_at(first_code);
    return 0;
  }
  report_.drop_places += result.drops;
  // A long stretch with few moves shows the key's place found.
  locked_ = locked_ || (result.columns >= 2 * locked_after && result.drops * 4 < result.columns &&
                        odd * 32 < result.columns);
  model_->learn_rate(report_.drop_places, codes_seen_);
  model_->refresh();
  const bool straight = alone && !at_end && model_->straight_worth_it(drop_search::margin);
  std::size_t keep = 0;
  if (straight) {
    keep = std::min({lookback, result.since_drop, result.since_doubt});
  }
  const std::size_t given = result.columns - keep;
  note_doubt(doubt_flags_.get(), given);
  remember(out, given);
  written_ += given;
  turns_ = unpack(result.turns);
  unsure_ = result.unsure;
  if (straight || at_end) {
    std::copy_n(out + given, keep, tail_bytes_.begin());
    for (std::size_t i = 0; i < keep; ++i) {
      tail_codes_[i] = s.code_at(given + i);
    }
    tail_size_ = keep;
    place_ = result.next_place;
    straight_ = result.since_drop;
    searching_ = false;
    return given;
  }
  s.carry_on();
  // Searching on, it settles again when one decoding is left after a good
  // stretch, or when the window is full.
  stop_column_ = settle_every;
  return given;
}

// A drop among the last codes of a straight run has no later code to stop
// at, so at the end those held-back codes are weighed: where a decoding that
// moved the key's place fits them, what it gives otherwise is in doubt. The
// bytes stay those of the straight run, as no code shows a drop.
std::size_t unsubstitution_coder::weigh_tail(std::uint8_t* out) {
  model_->learn_rate(report_.drop_places, codes_seen_);
  model_->refresh();
  const std::size_t first_place =
      static_cast<std::size_t>((place_ % phases_ + phases_ - tail_size_ % phases_) % phases_);
  bool* const in_doubt = doubt_flags_.get();
  weigh_straight_tail(*model_, addends_.at(0), phases_, first_place,
                      recent_size_ > 0 ? recent_[recent_size_ - 1] : std::uint8_t{'\n'},
                      {tail_codes_.data(), tail_size_}, tail_bytes_.data(), in_doubt);
  std::copy_n(tail_bytes_.begin(), tail_size_, out);
  note_doubt(in_doubt, tail_size_);
  remember(out, tail_size_);
  written_ += tail_size_;
  const std::size_t written = tail_size_;
  tail_size_ = 0;
  return written;
}

void unsubstitution_coder::remember(const std::uint8_t* bytes, std::size_t n) {
  const std::size_t size = recent_.size();
  if (n >= size) {
    std::copy_n(bytes + n - size, size, recent_.begin());
    recent_size_ = size;
    return;
  }
  const std::size_t keep = std::min(recent_size_, size - n);
  std::copy(recent_.begin() + static_cast<std::ptrdiff_t>(recent_size_ - keep),
            recent_.begin() + static_cast<std::ptrdiff_t>(recent_size_), recent_.begin());
  std::copy_n(bytes, n, recent_.begin() + static_cast<std::ptrdiff_t>(keep));
  recent_size_ = keep + n;
}

void unsubstitution_coder::note_doubt(const bool* in_doubt, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!in_doubt[i]) {
      continue;
    }
    const std::uint64_t offset = written_ + i;
    ++report_.bytes_in_doubt;
    const bool goes_on = report_.stretch_count > 0 && last_doubt_ + 1 == offset;
    if (!goes_on) {
      ++report_.stretch_count;
    }
    if (report_.stretch_count <= doubt_report::stretches_told) {
      doubt_report::stretch& s = report_.first_stretches[report_.stretch_count - 1];
      s.first = goes_on ? s.first : offset;
      s.last = offset;
    }
    last_doubt_ = offset;
    if (all_stretches_ != nullptr) {
      if (goes_on && !all_stretches_->empty()) {
        all_stretches_->back().last = offset;
      } else {
        all_stretches_->push_back({offset, offset});
      }
    }
  }
}

void unsubstitution_coder::fail_at(std::uint64_t code_index) {
  failed_at_ = code_index;
  failed_unlocked_ = !locked_;
}

std::size_t unsubstitution_coder::close(std::uint8_t* out) {
  if (gathering_) {
    gathering_ = false;
    const std::size_t written = decode_scouted(out, true);
    return failed_at_ ? 0 : written;
  }
  return close_run(out);
}

std::size_t unsubstitution_coder::close_run(std::uint8_t* out) {
  if (failed_at_) {
    return 0;
  }
  if (!searching_ && tail_size_ > 0 && phases_ > 1) {
    return weigh_tail(out);
  }
  std::size_t written = 0;
  if (searching_) {
    written = settle(out, true);
    searching_ = false;
  }
  if (failed_at_) {
    return 0;
  }
  written += static_cast<std::size_t>(std::copy_n(tail_bytes_.begin(), tail_size_, out + written) -
                                      (out + written));
  tail_size_ = 0;
  return written;
}

std::optional<std::string> unsubstitution_coder::failure() const {
  if (!failed_at_) {
    return std::nullopt;
  }
  const std::string at = std::to_string(*failed_at_);
  if (failed_unlocked_) {
    return "wrong key, or not homosub output, at byte " + at;
  }
  if (phases_ == 1) {
    return "not homosub output, or damaged, at byte " + at;
  }
  return "lost the key's place at byte " + at +
         ": damaged there, or bytes dropped too densely to follow";
}

std::string unsubstitution_coder::end_note() const {
  if (failed_at_ || report_.bytes_in_doubt == 0) {
    return {};
  }
  const std::uint64_t count = report_.bytes_in_doubt;
  const std::size_t told =
      std::min<std::uint64_t>(report_.stretch_count, doubt_report::stretches_told);
  const doubt_report::stretch& first = report_.first_stretches[0];
  std::string offsets = told > 1 || first.first != first.last ? "bytes " : "byte ";
  for (std::size_t i = 0; i < told; ++i) {
    const doubt_report::stretch& s = report_.first_stretches[i];
    if (i > 0) {
      offsets += ", ";
    }
    offsets += std::to_string(s.first);
    if (s.last != s.first) {
      offsets += '-';
      offsets += std::to_string(s.last);
    }
  }
  // Nothing moved the key, and only bytes among the last codes are in
  // doubt: a drop there has no code after it to show it.
  if (report_.drop_places == 0 && first.first + lookback >= written_) {
    return std::to_string(count) + " output byte" + (count == 1 ? " is" : "s are") +
           " in doubt near the end (" + offsets +
           "): bytes dropped among the last codes would leave no trace\n";
  }
  const std::string around = report_.drop_places == 0
                                 ? ""
                                 : " around the " + std::to_string(report_.drop_places) +
                                       " places where dropped bytes moved the key";
  return std::to_string(count) + " output byte" + (count == 1 ? " is" : "s are") + " in doubt" +
         around + "; the first at " + offsets + "\n";
}

}  // namespace homosub
