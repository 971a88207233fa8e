#pragma once

// homosub's decoder. Every code is checked: it must belong to a character,
// and a group code must be its group's next one in rotation. The output does
// not record where dropped bytes stood, and each dropped byte moves the key's
// place for every code after it; where codes stop decoding under the place
// they were at, the decoder searches the places (the phase of the key) and
// the codes before which bytes may have been dropped, and takes the decoding
// with the fewest such drop places.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/kernel_table.hpp"
#include "common/key_addends.hpp"
#include "common/key_string.hpp"
#include "common/stream_coder.hpp"
#include "homosub/substitution.hpp"

namespace homosub {

// Where each homophone group stands: the turn of its next code.
using group_turns = std::array<std::uint8_t, group_count>;

// A straight run: decodes codes while each decodes with the key addend of
// its place (the places rising by one from `place`) and the group turns;
// writes the decoded bytes to `out`, advances `place` and `turns` past them
// and returns how many decoded, stopping before the first that does not.
using straight_kernel = std::size_t(std::span<const std::uint8_t> codes, std::uint8_t* out,
                                    const common::key_addends& addends, std::uint64_t& place,
                                    group_turns& turns);

class unsubstitution_coder final : public common::stream_coder {
 public:
  // Codes held back at most: the codes before a failure that the search may
  // take back, and the search's own window.
  static constexpr std::size_t lookback = 32;
  static constexpr std::size_t window = 512;

  using kernel = common::kernel<straight_kernel>;
  // The decoder's kernels, the most worth preferring first, scalar last.
  static std::span<const kernel> kernels();

  explicit unsubstitution_coder(const common::key_string& key,
                                const kernel& chosen = common::choose_kernel(kernels()));
  ~unsubstitution_coder() override;
  unsubstitution_coder(const unsubstitution_coder&) = delete;
  unsubstitution_coder& operator=(const unsubstitution_coder&) = delete;

  std::size_t code_bound(std::size_t n) const override { return n + window; }
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override;
  std::size_t close_bound() const override { return window; }
  std::size_t close(std::uint8_t* out) override;

  std::optional<std::string> failure() const override;
  std::string end_note() const override;

  // Places where the chosen decoding puts dropped bytes that moved the key,
  // and output bytes that another decoding, as good, gives otherwise.
  std::uint64_t drop_places() const { return drop_places_; }
  std::uint64_t bytes_in_doubt() const { return in_doubt_; }

 private:
  struct search;

  std::size_t code_straight(std::span<const std::uint8_t> in, std::size_t& at, std::uint8_t* out);
  std::size_t code_searching(std::span<const std::uint8_t> in, std::size_t& at, std::uint8_t* out);
  void start_search(std::span<const std::uint8_t> codes, std::size_t count);
  std::size_t settle(std::uint8_t* out, bool at_end);
  bool refused_so_far() const;
  void fail_at(std::uint64_t code_index);

  common::key_addends addends_;
  straight_kernel* run_;
  // The addends repeat after this many places (1 with a null key): the
  // phases that a drop place can move the key to.
  std::size_t phases_;

  // The straight run: the place of the next code and the group turns after
  // the codes decoded, of which the last tail_size_ are held back.
  std::uint64_t place_ = 0;
  group_turns turns_{};
  std::array<std::uint8_t, lookback> tail_codes_{};
  std::array<std::uint8_t, lookback> tail_bytes_{};
  std::size_t tail_size_ = 0;

  std::unique_ptr<search> search_;
  bool searching_ = false;

  std::uint64_t codes_seen_ = 0;
  std::uint64_t drop_places_ = 0;
  std::uint64_t in_doubt_ = 0;
  std::optional<std::uint64_t> first_stop_;
  std::optional<std::uint64_t> failed_at_;
};

}  // namespace homosub
