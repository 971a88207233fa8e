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

// The kept byte values in the order of the table's rows and columns.
extern const std::array<std::uint8_t, text_prior_characters> text_prior_values;

// Row `before`, column `value`: how unlikely `value` is after `before`, in
// quarters of a bit (-4 log2 of its share), at most 255. A byte a pair keeps
// the table small: its pages are most of what it adds to a run's memory.
extern const std::array<std::uint8_t, text_prior_characters * text_prior_characters>
    text_prior_costs;

}  // namespace homosub
