#pragma once

// Small files of the kinds the final-zero rule reads, each built to the
// length asked, so that a kind can be had with an even length ending in a
// real zero and with an odd one that phicode pads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace phicode_test {

using file_bytes = std::vector<std::uint8_t>;

inline void put(file_bytes& f, std::string_view text) {
  f.insert(f.end(), text.begin(), text.end());
}

inline void put_number(file_bytes& f, std::uint64_t value, std::size_t width, bool big) {
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t shift = 8 * (big ? width - 1 - i : i);
    f.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

inline void set_number(file_bytes& f, std::size_t at, std::uint64_t value, std::size_t width,
                       bool big) {
  file_bytes field;
  put_number(field, value, width, big);
  std::copy(field.begin(), field.end(), f.begin() + static_cast<std::ptrdiff_t>(at));
}

// Bytes with zeros among them and no zero at either end, as compressed or
// machine data looks.
inline void put_filler(file_bytes& f, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    f.push_back(i % 5 == 2 ? 0 : static_cast<std::uint8_t>(0x31 + i % 200));
  }
}

// An ELF header of either width and byte order, a body, and a section table
// of zeros that ends the file.
inline file_bytes elf_file(std::size_t size, bool wide, bool big) {
  const std::size_t header = wide ? 64 : 52;
  const std::size_t entry = wide ? 64 : 40;
  const std::size_t count = 3;
  file_bytes f;
  put(f,
      "\x7f"
      "ELF");
  f.push_back(wide ? 2 : 1);
  f.push_back(big ? 2 : 1);
  f.push_back(1);
  f.resize(header, 0);
  set_number(f, wide ? 0x3a : 0x2e, entry, 2, big);
  set_number(f, wide ? 0x3c : 0x30, count, 2, big);
  put_filler(f, size - header - entry * count);
  set_number(f, wide ? 0x28 : 0x20, f.size(), wide ? 8 : 4, big);
  f.resize(size, 0);
  return f;
}

// A gzip member whose input was `ratio` times its size: the size's top byte
// is zero, so an even-length one ends in a zero.
inline file_bytes gzip_file(std::size_t size, std::uint64_t ratio = 3) {
  file_bytes f;
  put(f, std::string_view("\x1f\x8b\x08\0\0\0\0\0\2\3", 10));
  put_filler(f, size - 18);
  put_number(f, 0x9a3c5e71, 4, false);  // the CRC
  put_number(f, size * ratio, 4, false);
  return f;
}

// A PNG signature, a chunk of data, and the IEND chunk that ends it.
inline file_bytes png_file(std::size_t size) {
  file_bytes f;
  put(f, "\x89PNG\r\n\x1a\n");
  put_filler(f, size - 8 - 12);
  put(f, std::string_view("\0\0\0\0IEND\xae\x42\x60\x82", 12));
  return f;
}

// A PNG without its end chunk, cut where a zero ends it.
inline file_bytes png_cut_short(std::size_t size) {
  file_bytes f;
  put(f, "\x89PNG\r\n\x1a\n");
  put_filler(f, size - 8);
  f.back() = 0;
  return f;
}

// Python 3.11's header and code that ends in a reference, 'r' and a
// four-byte index.
inline file_bytes python_bytecode_file(std::size_t size) {
  file_bytes f;
  put(f, std::string_view("\xa7\x0d\x0d\x0a\0\0\0\0\x11\x22\x33\x44\x55\x01\0\0", 16));
  put_filler(f, size - 16 - 5);
  put(f, std::string_view("r\x0b\0\0\0", 5));
  return f;
}

inline file_bytes ar_file(std::size_t size) {
  file_bytes f;
  put(f, "!<arch>\n");
  put_filler(f, size - 8 - 2);
  put(f, std::string_view("\0\0", 2));
  return f;
}

// A font or a bitcode file: whole 32-bit words.
inline file_bytes word_file(std::string_view magic, std::size_t size) {
  file_bytes f;
  put(f, magic);
  put_filler(f, size - magic.size());
  f.back() = 0;
  return f;
}

// Members, then the end record without a comment.
inline file_bytes zip_file(std::size_t size) {
  file_bytes f;
  put(f, "PK\3\4");
  put_filler(f, size - 4 - 22);
  put(f, "PK\5\6");
  put_number(f, 0, 4, false);
  put_number(f, 1, 2, false);
  put_number(f, 1, 2, false);
  put_number(f, 0x4e, 4, false);
  put_number(f, size - 22 - 0x4e, 4, false);
  put_number(f, 0, 2, false);  // no comment
  return f;
}

// A gettext catalogue: its header, then strings each ending in a zero.
inline file_bytes catalogue_file(std::size_t size) {
  file_bytes f;
  put(f, "\xde\x12\x04\x95");
  put_filler(f, size - 4 - 8);
  put(f, std::string_view("Bonjour\0", 8));
  return f;
}

// Binary data of `size` bytes that ends in `last`.
inline file_bytes binary_ending_in(std::size_t size, std::string_view last) {
  file_bytes f;
  put_filler(f, size - last.size());
  put(f, last);
  return f;
}

inline file_bytes text_of(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace phicode_test
