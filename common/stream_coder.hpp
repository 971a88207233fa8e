#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace common {

// What the processing loop drives over the input: every buffered span of the
// input in file order, then close() once the input has ended. A coder keeps
// whatever it must carry between spans (an odd byte, unwritten bits) itself,
// so coding in spans of any size gives the same bytes as coding in one go.
class stream_coder {
 public:
  virtual ~stream_coder() = default;

  // The most bytes code() may write for a span of n input bytes.
  virtual std::size_t code_bound(std::size_t n) const = 0;
  // Codes `in`, writes at most code_bound(in.size()) bytes to `out` and
  // returns how many it wrote.
  virtual std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) = 0;

  // The most bytes close() may write.
  virtual std::size_t close_bound() const = 0;
  // Writes what the end of the input leaves to write; returns the count.
  virtual std::size_t close(std::uint8_t* out) = 0;

  // A decoder's verdict once its input has stopped decoding (after code() or
  // close()): why and where, as the user reads it ("not digitweave output,
  // or damaged, at byte 1234"); nullopt while everything decodes. The loop
  // then ends the run without an output. An encoder never fails.
  virtual std::optional<std::string> failure() const { return std::nullopt; }
  // What the user is told on standard error once the coding has ended
  // (lines, each ending in "\n"), or nothing: what a decoder guessed, or what
  // an encoder dropped.
  virtual std::string end_note() const { return {}; }
};

}  // namespace common
