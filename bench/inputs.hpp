#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The benchmark inputs, the same bytes on every machine and every run, so that
// timings of different builds compare.
namespace quv_bench {

enum class input_kind { random, text };

// Fills `out` with the next bytes of the kind's stream; a generator carries
// its place, so a file written in pieces equals one made in one go.
//
// Text with `drop_every` > 0 has a run of 1 to 3 bytes that homosub drops
// (a UTF-8 letter or dash, a backslash, a bracket) after every `drop_every`
// bytes it keeps: one drop place every `drop_every` codes of its output.
class input_generator {
 public:
  explicit input_generator(input_kind kind, std::uint64_t seed = 1, std::size_t drop_every = 0);
  void fill(std::uint8_t* out, std::size_t size);

 private:
  std::uint64_t next_word();
  void fill_text(std::uint8_t* out, std::size_t size);
  void refill_text();
  void insert_drops();

  input_kind kind_;
  std::uint64_t state_;
  // Text is made a sentence at a time; the rest of one waits here.
  std::vector<std::uint8_t> pending_;
  std::size_t pending_at_ = 0;
  std::size_t column_ = 0;
  std::size_t drop_every_;
  std::size_t kept_since_drop_ = 0;
};

std::vector<std::uint8_t> make_input(input_kind kind, std::size_t size, std::uint64_t seed = 1);

}  // namespace quv_bench
