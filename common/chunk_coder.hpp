#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace common {

// What the processing loop drives over the input when it codes on several
// threads. The input comes in chunks, each of which passes three steps on
// the same lane (a workspace of the coder's, one per chunk in flight):
//   survey  - any chunks at once: looks at the chunk alone;
//   turn    - one chunk at a time, in file order: the coder's running state
//             moves past the chunk;
//   code    - any chunks at once: codes the chunk from the state the turn
//             handed it.
// No chunk is empty. After the last chunk's turn, close() writes what the
// end of the input leaves.
class chunk_coder {
 public:
  virtual ~chunk_coder() = default;

  // Every chunk but the last holds a whole multiple of this many bytes.
  virtual std::size_t chunk_multiple() const = 0;
  // The most bytes code() may write for a chunk of n bytes.
  virtual std::size_t code_bound(std::size_t n) const = 0;
  virtual std::size_t close_bound() const = 0;
  // How many chunks in flight pay: more than one coding while another is
  // written only where coding is slower than writing.
  virtual std::size_t useful_lanes() const = 0;

  // Makes lanes 0 to count - 1; called once, before any chunk.
  virtual void make_lanes(std::size_t count) = 0;
  virtual void survey(std::size_t lane, std::span<const std::uint8_t> in) = 0;
  virtual void turn(std::size_t lane, std::span<const std::uint8_t> in) = 0;
  virtual std::size_t code(std::size_t lane, std::span<const std::uint8_t> in,
                           std::uint8_t* out) = 0;
  // The next chunk in file order, all three steps at once from the running
  // state, for a thread that works alone; may write code_bound() bytes.
  virtual std::size_t code_in_order(std::span<const std::uint8_t> in, std::uint8_t* out) = 0;
  virtual std::size_t close(std::uint8_t* out) = 0;
};

// How often each byte value occurs in a chunk.
using value_counts = std::array<std::uint32_t, 256>;

// Counts into four tables, so that runs of one value do not wait on each
// other's increments.
inline void count_values(std::span<const std::uint8_t> in, value_counts& counts) {
  std::array<std::array<std::uint32_t, 256>, 4> partial{};
  std::size_t i = 0;
  for (; i + 4 <= in.size(); i += 4) {
    ++partial[0][in[i]];
    ++partial[1][in[i + 1]];
    ++partial[2][in[i + 2]];
    ++partial[3][in[i + 3]];
  }
  for (; i < in.size(); ++i) {
    ++partial[0][in[i]];
  }
  for (std::size_t v = 0; v < counts.size(); ++v) {
    counts[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
  }
}

// A coder whose state after a chunk follows from a survey of the chunk
// (counts of its values, say) much faster than coding it: each chunk is
// coded on its own lane from a copy of the state before it. `Coder` is a
// copyable stream_coder with
//   using survey_type = ...;
//   static constexpr std::size_t chunk_multiple = ...;
//   static constexpr std::size_t useful_lanes = ...;
//   static void survey(std::span<const std::uint8_t>, survey_type&);
//   void skip(std::span<const std::uint8_t>, const survey_type&);
//   void take_state(const Coder&);
// where skip() leaves the coder as code() over the same bytes would, and
// take_state() copies what coding changes, not the tables made once: the
// turns run on any core, and only that little crosses between them.
template <class Coder>
class parallel_chunks final : public chunk_coder {
 public:
  explicit parallel_chunks(Coder coder) : running_(std::move(coder)) {}

  std::size_t chunk_multiple() const override { return Coder::chunk_multiple; }
  std::size_t code_bound(std::size_t n) const override { return running_.code_bound(n); }
  std::size_t close_bound() const override { return running_.close_bound(); }
  std::size_t useful_lanes() const override { return Coder::useful_lanes; }
  void make_lanes(std::size_t count) override { lanes_.assign(count, lane_state{running_, {}}); }
  void survey(std::size_t lane, std::span<const std::uint8_t> in) override {
    Coder::survey(in, lanes_[lane].survey);
  }
  void turn(std::size_t lane, std::span<const std::uint8_t> in) override {
    lanes_[lane].coder.take_state(running_);
    running_.skip(in, lanes_[lane].survey);
  }
  std::size_t code(std::size_t lane, std::span<const std::uint8_t> in, std::uint8_t* out) override {
    return lanes_[lane].coder.code(in, out);
  }
  std::size_t code_in_order(std::span<const std::uint8_t> in, std::uint8_t* out) override {
    return running_.code(in, out);
  }
  std::size_t close(std::uint8_t* out) override { return running_.close(out); }

 private:
  struct lane_state {
    Coder coder;
    typename Coder::survey_type survey;
  };

  Coder running_;
  std::vector<lane_state> lanes_;
};

}  // namespace common
