/*
 * Converts a name's bytes to wide characters and back with the C library's conversions for the
 * current LC_CTYPE. decode_first alone decides where a character ends; decode_name,
 * whole_characters and columns step through the bytes by its lengths, and encode_name undoes its
 * escapes. Every conversion starts from a fresh state, so calls share only the process-wide
 * locale.
 */
#include "common/name_text.hpp"

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwchar>

namespace common {
namespace {

constexpr std::size_t invalid = static_cast<std::size_t>(-1);
constexpr std::size_t incomplete = static_cast<std::size_t>(-2);

first_character escaped(char byte) {
  // Unsigned first: 0xE9 gives 0xDCE9, where a negative char would fall below escape_base.
  return {static_cast<wchar_t>(escape_base + static_cast<std::uint8_t>(byte)), 1};
}

bool is_escape(wchar_t wide) {
  return wide >= escape_base && wide <= escape_base + 0xFF;
}

// Whether `wide` encodes back to exactly `bytes`: a set may decode two forms
// to one character, and only one of them would come back.
bool encodes_to(wchar_t wide, std::string_view bytes) {
  char back[MB_LEN_MAX];
  std::mbstate_t state{};
  const std::size_t size = std::wcrtomb(back, wide, &state);
  return size == bytes.size() && std::memcmp(back, bytes.data(), size) == 0;
}

}  // namespace

first_character decode_first(std::string_view bytes, bool more_may_come) {
  wchar_t wide = 0;
  std::mbstate_t state{};
  const std::size_t size = std::mbrtowc(&wide, bytes.data(), bytes.size(), &state);
  // At the end of input only the first byte is escaped, and the caller decodes again from the
  // next: in UTF-8, E2 82 becomes 0xDCE2, 0xDC82.
  if (size == incomplete) {
    return more_may_come ? first_character{} : escaped(bytes.front());
  }
  // mbrtowc returns 0 for a zero byte; a length of 0 here would mean incomplete and keep
  // decode_name looping.
  if (size == 0) {
    return {L'\0', 1};
  }
  // A character decoded into the escape range would come back from encode_name as one byte.
  if (size == invalid || is_escape(wide) || !encodes_to(wide, bytes.substr(0, size))) {
    return escaped(bytes.front());
  }
  return {wide, size};
}

std::wstring decode_name(std::string_view bytes) {
  std::wstring wide;
  while (!bytes.empty()) {
    const first_character next = decode_first(bytes, false);
    wide.push_back(next.wide);
    bytes.remove_prefix(next.length);
  }
  return wide;
}

std::string encode_name(std::wstring_view wide) {
  std::string bytes;
  for (const wchar_t character : wide) {
    if (is_escape(character)) {
      bytes.push_back(static_cast<char>(character - escape_base));
      continue;
    }
    char encoded[MB_LEN_MAX];
    std::mbstate_t state{};
    const std::size_t size = std::wcrtomb(encoded, character, &state);
    // Only what decode_name gave comes here; anything else has no bytes.
    if (size != invalid) {
      bytes.append(encoded, size);
    }
  }
  return bytes;
}

std::size_t whole_characters(std::string_view bytes) {
  std::size_t whole = 0;
  while (whole < bytes.size()) {
    // In UTF-8, "a" followed by E2 82 gives 1, while an invalid byte still counts as whole.
    const first_character next = decode_first(bytes.substr(whole), true);
    if (next.length == 0) {
      break;
    }
    whole += next.length;
  }
  return whole;
}

std::size_t columns(std::string_view bytes) {
  std::size_t total = 0;
  for (const wchar_t character : decode_name(bytes)) {
    const int width = is_escape(character) ? 1 : wcwidth(character);
    total += width > 0 ? static_cast<std::size_t>(width) : 0;
  }
  return total;
}

user_character_set::user_character_set() {
  std::setlocale(LC_CTYPE, "");
}

user_character_set::~user_character_set() {
  std::setlocale(LC_CTYPE, "C");
}

}  // namespace common
