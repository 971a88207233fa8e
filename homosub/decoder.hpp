#pragma once

// homosub's decoder. Every code is checked: it must belong to a character,
// and a group code must be its group's next one in rotation. The output does
// not record where dropped bytes stood, and each run of dropped bytes moves
// the key's place for every code after it. Where codes stop decoding under
// the place they were at, the drop search (drop_search.hpp) takes over from
// a few codes before, until one decoding is left; the bytes on which the
// decodings that fitted disagreed are reported as in doubt.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/kernel_table.hpp"
#include "common/key_addends.hpp"
#include "common/key_string.hpp"
#include "common/stream_coder.hpp"
#include "homosub/kernels/kernels.hpp"
#include "homosub/substitution.hpp"

namespace homosub {

class drop_search;
class drop_model;

// What the decoder found: where the key's place moved and which output
// bytes the codes leave in doubt.
struct doubt_report {
  struct stretch {
    std::uint64_t first = 0;  // output offsets, both in doubt
    std::uint64_t last = 0;
  };
  static constexpr std::size_t stretches_told = 3;

  std::uint64_t drop_places = 0;
  std::uint64_t bytes_in_doubt = 0;
  std::uint64_t stretch_count = 0;
  std::array<stretch, stretches_told> first_stretches{};
};

class unsubstitution_coder final : public common::stream_coder {
 public:
  // Codes before a stop that the search takes back: a wrong place decodes
  // a code by chance about one time in two, so a drop this far back from
  // where the codes stop has gone unseen about once in 10^8 drops.
  static constexpr std::size_t lookback = 24;
  // At a file's first stop, as far as this from its start, the search takes
  // back every code from the first.
  static constexpr std::size_t start_lookback = 128;
  // Straight codes in a row that show the key's place found: the key is
  // not wrong once they have decoded.
  static constexpr std::uint64_t locked_after = 32;
  // Codes at the start of a file that are decoded three times under a key:
  // once to learn what the file's text is like, again with what was learnt,
  // and a third time with the bytes learnt anew from the second decoding.
  // Where drops are dense the search chooses far better with it (a wrong
  // byte a third as often in man page sources); where nothing in them is
  // dropped, the first pass learns nothing and the others are the same.
  static constexpr std::size_t scouted = 8192;
  // The last codes resume_straight() takes: the held-back tail and the
  // bytes before it that the search learns from at a stop.
  static constexpr std::size_t recent_bytes = 256;
  static constexpr std::size_t resume_codes = recent_bytes + lookback;

  using kernel = common::kernel<decode_kernel>;
  // The decoder's kernels, the most worth preferring first, scalar last.
  static std::span<const kernel> kernels() { return decode_kernels; }

  explicit unsubstitution_coder(const common::key_string& key,
                                const kernel& chosen = common::choose_kernel(kernels()));
  ~unsubstitution_coder() override;
  unsubstitution_coder(const unsubstitution_coder&) = delete;
  unsubstitution_coder& operator=(const unsubstitution_coder&) = delete;

  std::size_t code_bound(std::size_t n) const override;
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override;
  std::size_t close_bound() const override;
  std::size_t close(std::uint8_t* out) override;

  std::optional<std::string> failure() const override;
  std::string end_note() const override;

  const doubt_report& report() const { return report_; }
  // Every stretch in doubt also goes to `sink`, for a caller that lists or
  // checks them all.
  void list_stretches(std::vector<doubt_report::stretch>* sink) { all_stretches_ = sink; }

  // Takes up the file where `codes` codes have decoded straight from its
  // start (nothing dropped before them, and at least `scouted` of them), with
  // these group turns after them and `last` their last codes, resume_codes
  // of them where there are as many: the state the decoder would be in, so
  // that an encoder can run it from its first drop on.
  void resume_straight(std::uint64_t codes, const group_turns& turns,
                       std::span<const std::uint8_t> last);

 private:
  std::size_t code_run(std::span<const std::uint8_t> in, std::uint8_t* out);
  std::size_t weigh_tail(std::uint8_t* out);
  std::size_t close_run(std::uint8_t* out);
  // Decodes the codes held from the file's start three times, as above (and
  // again from each byte's own share where the system's text loses the
  // key's place), and says how many bytes the pass it gives gave.
  std::size_t decode_scouted(std::uint8_t* out, bool at_end);
  // Back to the start of the file, with what the model has learnt.
  void restart();
  std::size_t code_straight(std::span<const std::uint8_t> in, std::size_t& at, std::uint8_t* out);
  std::size_t code_searching(std::span<const std::uint8_t> in, std::size_t& at, std::uint8_t* out);
  std::size_t settle(std::uint8_t* out, bool at_end);
  void note_doubt(const bool* in_doubt, std::size_t count);
  void fail_at(std::uint64_t code_index);

  common::key_addends addends_;
  decode_kernel* run_;
  // The addends repeat after this many places (1 with a null key): the
  // places that a drop can move the key to.
  std::size_t phases_;

  // The straight run: the place of the next code and the group turns after
  // the codes decoded, of which the last tail_size_ are held back.
  std::uint64_t place_ = 0;
  group_turns turns_{};
  // The groups whose turn a decoding let go gave otherwise, three bits
  // each: any turn fits them when a search next starts.
  std::uint64_t unsure_ = 0;
  std::array<std::uint8_t, lookback> tail_codes_{};
  std::array<std::uint8_t, lookback> tail_bytes_{};
  // The last output bytes given, whatever span they came in, so that what the
  // model learns at a stop does not depend on where the input was cut.
  std::array<std::uint8_t, recent_bytes> recent_{};
  std::size_t recent_size_ = 0;
  void remember(const std::uint8_t* bytes, std::size_t n);
  std::size_t tail_size_ = 0;
  // Codes decoded under one place since the last drop.
  std::uint64_t straight_ = 0;
  bool locked_ = false;

  std::unique_ptr<drop_model> model_;
  std::unique_ptr<drop_search> search_;
  bool searching_ = false;
  // The column of the code that stopped the straight run: the search ends
  // only past it.
  std::size_t stop_column_ = 0;
  std::unique_ptr<bool[]> doubt_flags_;

  // The first codes, while they are gathered to be decoded three times.
  std::unique_ptr<std::uint8_t[]> scouted_codes_;
  std::size_t scouted_size_ = 0;
  bool gathering_ = false;

  std::uint64_t codes_seen_ = 0;
  std::uint64_t written_ = 0;  // output bytes given out
  std::uint64_t learnt_ = 0;   // output bytes the model has learnt from
  doubt_report report_;
  std::uint64_t last_doubt_ = 0;
  std::vector<doubt_report::stretch>* all_stretches_ = nullptr;
  std::optional<std::uint64_t> failed_at_;
  bool failed_unlocked_ = false;
};

}  // namespace homosub
