#include "phicode/padding.hpp"

#include <algorithm>
#include <cstring>

namespace phicode {
namespace {

using bytes_view = std::span<const std::uint8_t>;

std::uint64_t little_endian(bytes_view b) {
  std::uint64_t value = 0;
  for (std::size_t i = b.size(); i-- > 0;) {
    value = (value << 8) | b[i];
  }
  return value;
}

std::uint64_t big_endian(bytes_view b) {
  std::uint64_t value = 0;
  for (const std::uint8_t byte : b) {
    value = (value << 8) | byte;
  }
  return value;
}

bool starts_with(bytes_view b, std::string_view magic) {
  return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
}

// The `count` bytes that end `back` bytes before the end of the tail, where
// the tail holds them.
std::optional<bytes_view> before_end(const decoded_end& end, std::size_t back, std::size_t count) {
  if (end.tail.size() < back + count) {
    return std::nullopt;
  }
  return end.tail.subspan(end.tail.size() - back - count, count);
}

// The byte `back` places before the last one.
std::optional<std::uint8_t> byte_before_last(const decoded_end& end, std::size_t back) {
  const std::optional<bytes_view> b = before_end(end, back, 1);
  return b ? std::optional<std::uint8_t>((*b)[0]) : std::nullopt;
}

std::optional<final_zero> as_length(const decoded_end& end, std::uint64_t length) {
  if (length == end.length) {
    return final_zero::data;
  }
  if (length + 1 == end.length) {
    return final_zero::padding;
  }
  return std::nullopt;
}

// The section header table ends the file: its place and size are in the
// header, in the file's own byte order.
std::optional<final_zero> elf_rule(const decoded_end& end) {
  const bytes_view h = end.head;
  if (!starts_with(h,
                   "\x7f"
                   "ELF") ||
      h.size() < 52) {
    return std::nullopt;
  }
  const auto field = h[5] == 2 ? big_endian : little_endian;
  const bool wide = h[4] == 2;
  if (wide && h.size() < 64) {
    return std::nullopt;
  }
  const std::uint64_t table = wide ? field(h.subspan(0x28, 8)) : field(h.subspan(0x20, 4));
  const std::uint64_t entry = field(h.subspan(wide ? 0x3a : 0x2e, 2));
  const std::uint64_t count = field(h.subspan(wide ? 0x3c : 0x30, 2));
  if (table == 0) {
    return std::nullopt;
  }
  return as_length(end, table + entry * count);
}

// Its last four bytes are the input's size modulo 2^32. Read without the
// final zero, the same bytes shifted by one place give about 256 times that
// read with it. deflate makes a stream little longer than its input and
// seldom 32 times shorter, so the size read with the zero as data is
// believed where it is at least an eighth of the stream.
std::optional<final_zero> gzip_rule(const decoded_end& end) {
  const std::optional<bytes_view> size = before_end(end, 0, 4);
  if (!starts_with(end.head, "\x1f\x8b") || end.length < 20 || !size) {
    return std::nullopt;
  }
  return little_endian(*size) >= end.length / 8 ? final_zero::data : final_zero::padding;
}

// The last chunk is IEND, empty, with its fixed CRC; the chunk's last byte is
// not a zero, so a final zero after it is padding.
std::optional<final_zero> png_rule(const decoded_end& end) {
  constexpr std::string_view iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  const std::optional<bytes_view> last = before_end(end, 1, iend.size());
  if (!starts_with(end.head, "\x89PNG\r\n\x1a\n") || !last) {
    return std::nullopt;
  }
  return std::memcmp(last->data(), iend.data(), iend.size()) == 0 ? final_zero::padding
                                                                  : final_zero::data;
}

// Python's marshalled code ends, more often than not, in a reference: 'r'
// and a four-byte index whose high bytes are zero.
std::optional<final_zero> python_bytecode_rule(const decoded_end& end) {
  const bytes_view h = end.head;
  if (h.size() < 16 || h[2] != '\r' || h[3] != '\n' || h[1] < 0x0b || h[1] > 0x0f) {
    return std::nullopt;
  }
  if (byte_before_last(end, 4) == 'r') {
    return final_zero::data;
  }
  if (byte_before_last(end, 5) == 'r') {
    return final_zero::padding;
  }
  return std::nullopt;
}

// An ar archive pads every member to an even length.
std::optional<final_zero> ar_rule(const decoded_end& end) {
  return starts_with(end.head, "!<arch>\n") ? std::optional(final_zero::data) : std::nullopt;
}

// LLVM bitcode and TrueType or OpenType fonts are whole 32-bit words.
std::optional<final_zero> word_rule(const decoded_end& end) {
  constexpr std::string_view word_formats[] = {
      "BC\xc0\xde", "\xde\xc0\x17\x0b", std::string_view("\0\1\0\0", 4), "OTTO", "true", "ttcf"};
  const bool known =
      std::any_of(std::begin(word_formats), std::end(word_formats),
                  [&](std::string_view magic) { return starts_with(end.head, magic); });
  if (!known) {
    return std::nullopt;
  }
  return end.length % 4 == 0 ? final_zero::data : final_zero::padding;
}

// A zip archive (jar, jmod) ends with its end record, 22 bytes when it has
// no comment.
std::optional<final_zero> zip_rule(const decoded_end& end) {
  for (const std::size_t back : {std::size_t{18}, std::size_t{19}}) {
    const std::optional<bytes_view> record = before_end(end, back, 4);
    if (record && std::memcmp(record->data(), "PK\5\6", 4) == 0) {
      return back == 18 ? final_zero::data : final_zero::padding;
    }
  }
  return std::nullopt;
}

// gettext catalogues and compiled terminfo entries end in a string and its
// terminating zero; a zero after that is padding.
std::optional<final_zero> string_table_rule(const decoded_end& end) {
  constexpr std::string_view formats[] = {"\xde\x12\x04\x95", "\x95\x04\x12\xde", "\x1a\x01",
                                          "\x1e\x02"};
  const bool known = std::any_of(std::begin(formats), std::end(formats),
                                 [&](std::string_view m) { return starts_with(end.head, m); });
  const std::optional<std::uint8_t> before = byte_before_last(end, 1);
  if (!known || !before) {
    return std::nullopt;
  }
  return *before == 0 ? final_zero::padding : final_zero::data;
}

// Text holds no zero byte, so its one zero is the padding.
std::optional<final_zero> text_rule(const decoded_end& end) {
  return end.zero_before_last ? std::nullopt : std::optional(final_zero::padding);
}

// Archives and disk images come in whole 512-byte blocks; an odd length
// never is.
std::optional<final_zero> block_rule(const decoded_end& end) {
  return end.length % 512 == 0 ? std::optional(final_zero::data) : std::nullopt;
}

// Otherwise, measured over real files: data ending in one zero after other
// bytes is likelier an odd length padded; a run of three zeros, zero-filled
// data of even length.
std::optional<final_zero> likelier_rule(const decoded_end& end) {
  const std::optional<bytes_view> two = before_end(end, 1, 2);
  const bool zero_run = two && (*two)[0] == 0 && (*two)[1] == 0;
  return zero_run ? final_zero::data : final_zero::padding;
}

struct rule {
  std::string_view why;
  std::optional<final_zero> (*decide)(const decoded_end&);
};

// In order: the first rule that speaks decides.
constexpr rule rules[] = {
    {"an ELF file ends with its section table", elf_rule},
    {"a gzip stream ends in its input's size", gzip_rule},
    {"a PNG image ends in its IEND chunk", png_rule},
    {"Python bytecode ends in a reference", python_bytecode_rule},
    {"an ar archive is of even length", ar_rule},
    {"bitcode and fonts are whole 4-byte words", word_rule},
    {"a zip archive ends with its end record", zip_rule},
    {"catalogues and terminfo end in a string's zero", string_table_rule},
    {"text holds no zero byte", text_rule},
    {"archives and disk images are whole 512-byte blocks", block_rule},
    {"the likelier case for binary data", likelier_rule},
};

}  // namespace

void end_watch::see(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return;
  }
  if (length_ < end_head_size) {
    const std::size_t count = std::min(bytes.size(), end_head_size - length_);
    std::memcpy(head_.data() + length_, bytes.data(), count);
  }
  if (!zero_before_last_) {
    zero_before_last_ = (length_ > 0 && tail_.back() == 0) ||
                        std::memchr(bytes.data(), 0, bytes.size() - 1) != nullptr;
  }
  if (bytes.size() >= end_tail_size) {
    std::memcpy(tail_.data(), bytes.data() + bytes.size() - end_tail_size, end_tail_size);
  } else {
    std::memmove(tail_.data(), tail_.data() + bytes.size(), end_tail_size - bytes.size());
    std::memcpy(tail_.data() + end_tail_size - bytes.size(), bytes.data(), bytes.size());
  }
  length_ += bytes.size();
}

decoded_end end_watch::end() const {
  const std::size_t head = std::min<std::uint64_t>(length_, end_head_size);
  const std::size_t tail = std::min<std::uint64_t>(length_, end_tail_size);
  return {{head_.data(), head},
          {tail_.data() + end_tail_size - tail, tail},
          length_,
          zero_before_last_};
}

final_zero_ruling rule_on_final_zero(const decoded_end& end) {
  for (const rule& r : rules) {
    if (const std::optional<final_zero> verdict = r.decide(end)) {
      return {*verdict, r.why};
    }
  }
  return {final_zero::padding, {}};  // not reached: the last rule always speaks
}

given_back decoded_length(const decoded_end& end) {
  if (end.tail.empty() || end.tail.back() != 0) {
    return {end.length, std::nullopt};
  }
  if (end.length == 2 && end.tail.front() == 0) {
    // Two zeros stand for the empty file, and for one or two zero bytes.
    return {0, 2};
  }
  if (rule_on_final_zero(end).verdict == final_zero::data) {
    return {end.length, end.length - 1};
  }
  return {end.length - 1, end.length};
}

std::string final_zero_note(const given_back& back, std::string_view name) {
  if (!back.other) {
    return {};
  }
  const std::string is = std::string(name) + " is " + std::to_string(back.length) + " bytes, ";
  if (back.length == 0) {
    return "wrote an empty file for the one block of two zero bytes: " + is +
           "1 or 2 if they were data\n";
  }
  const std::string sizes = is + std::to_string(*back.other);
  if (back.length > *back.other) {
    return "kept the final zero byte: " + sizes + " if that byte was padding\n";
  }
  return "dropped the final zero byte: " + sizes + " if that byte was data\n";
}

std::size_t round_trip_check::code(std::span<const std::uint8_t> in, std::uint8_t* out) {
  watch_.see(in);
  length_ += in.size();
  return coder_.code(in, out);
}

std::size_t round_trip_check::close(std::uint8_t* out) {
  // unphicode decodes the input and, for an odd length or an empty input,
  // the zeros that complete its last pair.
  constexpr std::uint8_t zeros[2] = {0, 0};
  if (length_ == 0) {
    watch_.see(zeros);
  } else if (length_ % 2 == 1) {
    watch_.see({zeros, 1});
  }
  given_back_ = decoded_length(watch_.end()).length;
  return coder_.close(out);
}

std::string round_trip_check::end_note() const {
  if (!given_back_ || *given_back_ == length_) {
    return coder_.end_note();
  }
  return "unphicode will not give this file back byte for byte: it will write " +
         std::to_string(*given_back_) + " bytes, and the file has " + std::to_string(length_) +
         " (a final zero byte and the one that pads an odd length look the same); keep the "
         "original\n" +
         coder_.end_note();
}

}  // namespace phicode
