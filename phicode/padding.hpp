#pragma once

// The one thing phicode's format cannot tell: an odd last byte is paired
// with a zero byte, and a file whose last byte really is 0x00 gives the same
// blocks. So decoded bytes that end in 0x00 are either the whole file or the
// file and its padding. The rule below decides from what the bytes say about
// their own length (an ELF file ends with its section table, a gzip stream
// with its input's size, a PNG image with its end chunk, ...) and otherwise
// takes the case that real files make likelier. unphicode follows it, and
// phicode runs it on what unphicode will decode, to warn while the original
// is still there.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/stream_coder.hpp"

namespace phicode {

// As many first bytes as the rule reads (an ELF64 header), and as many last
// ones (a zip archive's end record and the byte after it).
inline constexpr std::size_t end_head_size = 64;
inline constexpr std::size_t end_tail_size = 24;

// What the rule sees of decoded bytes.
struct decoded_end {
  std::span<const std::uint8_t> head;  // the first end_head_size bytes, or all
  std::span<const std::uint8_t> tail;  // the last end_tail_size bytes, or all
  std::uint64_t length = 0;            // of all the decoded bytes
  bool zero_before_last = false;       // a zero byte anywhere but the last
};

// Keeps what the rule needs of a stream of bytes as it goes by: a bounded
// copy of its first and last bytes, its length and whether it held a zero.
class end_watch {
 public:
  void see(std::span<const std::uint8_t> bytes);
  decoded_end end() const;

 private:
  std::array<std::uint8_t, end_head_size> head_{};
  std::array<std::uint8_t, end_tail_size> tail_{};
  std::uint64_t length_ = 0;
  bool zero_before_last_ = false;
};

enum class final_zero { data, padding };

struct final_zero_ruling {
  final_zero verdict;
  std::string_view rule;  // why, as the user reads it
};

// For decoded bytes of even length that end in 0x00: whether that byte is
// the file's or the padding of an odd length.
final_zero_ruling rule_on_final_zero(const decoded_end& end);

// What unphicode writes for decoded bytes that end as `end` says, and the
// other length they could stand for (nullopt where the last byte is not
// 0x00: then there is none). The one block of two zeros is how an empty file
// is coded: it gives an empty file, which also stands for one or two zeros.
struct given_back {
  std::uint64_t length = 0;
  std::optional<std::uint64_t> other;
};
given_back decoded_length(const decoded_end& end);

// unphicode's note on how it ended `name`, or nothing where the last byte
// was not 0x00.
std::string final_zero_note(const given_back& back, std::string_view name);

// phicode's coder with the rule run on what unphicode will decode from its
// output: its end note says where that will not be the file byte for byte,
// while the original still exists.
class round_trip_check final : public common::stream_coder {
 public:
  explicit round_trip_check(common::stream_coder& coder) : coder_(coder) {}

  std::size_t code_bound(std::size_t n) const override { return coder_.code_bound(n); }
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override;
  std::size_t close_bound() const override { return coder_.close_bound(); }
  std::size_t close(std::uint8_t* out) override;
  std::string end_note() const override;

 private:
  common::stream_coder& coder_;
  end_watch watch_;
  std::uint64_t length_ = 0;  // of the input
  std::optional<std::uint64_t> given_back_;
};

}  // namespace phicode
