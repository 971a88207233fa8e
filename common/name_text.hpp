#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A name's bytes as the line editor's wide characters, in the character set
// of the current LC_CTYPE, and back, with no byte lost or changed: a
// character that the set decodes, and that encodes back to the same bytes,
// is one wide character; any other byte stands alone as escape_base plus its
// value, a lone surrogate that no character set decodes to.
namespace common {

inline constexpr wchar_t escape_base = 0xDC00;

// The first character of `bytes` and how many bytes it took; a length of 0
// where `more_may_come` and the bytes so far may begin a character that is
// not complete yet. `bytes` is not empty.
struct first_character {
  wchar_t wide = 0;
  std::size_t length = 0;
};
first_character decode_first(std::string_view bytes, bool more_may_come);

std::wstring decode_name(std::string_view bytes);
std::string encode_name(std::wstring_view wide);

// The length of the longest start of `bytes` that holds whole characters
// only: a character cut at the end is left out.
std::size_t whole_characters(std::string_view bytes);

// The columns that `bytes` take on a terminal of the current character set,
// a byte that is no character there one column.
std::size_t columns(std::string_view bytes);

// The character set from the environment (LC_ALL, LC_CTYPE, LANG) while it
// lives, for the line editor's display alone; the C locale again after.
class user_character_set {
 public:
  user_character_set();
  ~user_character_set();
  user_character_set(const user_character_set&) = delete;
  user_character_set& operator=(const user_character_set&) = delete;
};

}  // namespace common
