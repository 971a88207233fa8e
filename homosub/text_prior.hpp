#pragma once

// How often each character homosub keeps follows each other one in the text
// a Unix system ships (manual pages, program sources), counted once by
// scripts/make-text-prior: unhomosub's search starts from it before a file
// has shown its own text, and learns the file's from there.

#include <array>
#include <cstddef>
#include <cstdint>

namespace homosub {

inline constexpr std::size_t text_prior_characters = 117;
// What the shares are parts of.
inline constexpr double text_prior_scale = 65536;

// The kept byte values in the order of the table's rows and columns.
extern const std::array<std::uint8_t, text_prior_characters> text_prior_values;

// Row `before`, column `value`: the share of `value` after `before`, in parts
// of 65536 (at least 1).
extern const std::array<std::uint16_t, text_prior_characters * text_prior_characters>
    text_prior_shares;

}  // namespace homosub
