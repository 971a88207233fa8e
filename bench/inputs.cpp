#include "inputs.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace quv_bench {
namespace {

// Common English words, the most frequent first; the draw favours the head of
// the list, roughly as running text does.
constexpr std::array<std::string_view, 160> words = {
    "the",     "of",     "and",     "to",     "a",      "in",        "is",    "that",   "it",
    "was",     "for",    "on",      "are",    "as",     "with",      "his",   "they",   "at",
    "be",      "this",   "from",    "have",   "or",     "by",        "one",   "had",    "not",
    "but",     "what",   "all",     "were",   "when",   "we",        "there", "can",    "an",
    "your",    "which",  "their",   "said",   "if",     "do",        "will",  "each",   "about",
    "how",     "up",     "out",     "them",   "then",   "she",       "many",  "some",   "so",
    "these",   "would",  "other",   "into",   "has",    "more",      "her",   "two",    "like",
    "him",     "see",    "time",    "could",  "no",     "make",      "than",  "first",  "been",
    "its",     "who",    "now",     "people", "my",     "made",      "over",  "did",    "down",
    "only",    "way",    "find",    "use",    "may",    "water",     "long",  "little", "very",
    "after",   "words",  "called",  "just",   "where",  "most",      "know",  "get",    "through",
    "back",    "much",   "before",  "go",     "good",   "new",       "write", "our",    "used",
    "me",      "man",    "too",     "any",    "day",    "same",      "right", "look",   "think",
    "also",    "around", "another", "came",   "come",   "work",      "three", "word",   "must",
    "because", "does",   "part",    "even",   "place",  "well",      "such",  "here",   "take",
    "why",     "things", "help",    "put",    "years",  "different", "away",  "again",  "off",
    "went",    "old",    "number",  "great",  "tell",   "men",       "say",   "small",  "every",
    "found",   "still",  "between", "name",   "should", "home",      "big",
};

constexpr std::size_t line_width = 72;

// Runs of bytes outside homosub's text classes, as text holds them: UTF-8
// letters and dashes, and the ASCII marks it drops.
constexpr std::array<std::string_view, 8> dropped_runs = {
    "\xC3\xA9", "\xC3\xBC", "\xC3\x9F", "\xE2\x80\x94", "\xE2\x80\x99", "\\", "[", "{",
};

// The state only steps by an odd constant, so it passes through all 2^64 values before repeating;
// the shifts and multiplications scramble a copy and never feed back into it.
std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

input_generator::input_generator(input_kind kind, std::uint64_t seed, std::size_t drop_every)
    : kind_(kind), state_(seed), drop_every_(kind == input_kind::text ? drop_every : 0) {}

std::uint64_t input_generator::next_word() {
  return splitmix(state_);
}

void input_generator::fill(std::uint8_t* out, std::size_t size) {
  if (kind_ == input_kind::text) {
    fill_text(out, size);
    return;
  }
  while (size >= 8) {
    const std::uint64_t word = next_word();
    std::memcpy(out, &word, 8);
    out += 8;
    size -= 8;
  }
  // A tail of 1 to 7 bytes takes a fresh word and drops its unused bytes: size 13 uses 8 bytes of
  // one word and 5 of the next.
  if (size > 0) {
    const std::uint64_t word = next_word();
    std::memcpy(out, &word, size);
  }
}

void input_generator::fill_text(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    // Also true on the first call, when both are zero. A refill always leaves at least four words,
    // so the copy below makes progress.
    if (pending_at_ == pending_.size()) {
      refill_text();
    }
    const std::size_t n = std::min(size, pending_.size() - pending_at_);
    std::memcpy(out, pending_.data() + pending_at_, n);
    pending_at_ += n;
    out += n;
    size -= n;
  }
}

// One sentence of 4 to 19 words: capitalised, commas now and then, ended by a
// full stop, a question or an exclamation mark; lines wrap near 72 columns and
// a paragraph ends after about one sentence in eight.
void input_generator::refill_text() {
  pending_.clear();
  pending_at_ = 0;
  const std::uint64_t shape = next_word();
  const std::size_t count = 4 + shape % 16;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t draw = next_word();
    // The smaller of two draws: the head of the list comes up most often.
    const std::size_t a = draw % words.size();
    const std::size_t b = (draw >> 16) % words.size();
    const std::string_view word = words[std::min(a, b)];
    const bool last = i + 1 == count;
    const bool comma = !last && ((draw >> 32) % 9 == 0);
    const std::size_t length = word.size() + ((last || comma) ? 1 : 0);
    // The separator goes before a word, so that it can still become a line end.
    if (column_ > 0) {
      const bool wrap = column_ + 1 + length > line_width;
      pending_.push_back(wrap ? '\n' : ' ');
      column_ = wrap ? 0 : column_ + 1;
    }
    for (std::size_t k = 0; k < word.size(); ++k) {
      const char c = word[k];
      pending_.push_back(
          static_cast<std::uint8_t>(i == 0 && k == 0 ? static_cast<char>(c - 'a' + 'A') : c));
    }
    if (comma) {
      pending_.push_back(',');
    }
    if (last) {
      const std::uint64_t end = (draw >> 40) % 16;
      pending_.push_back(end == 0 ? '?' : end == 1 ? '!' : '.');
    }
    column_ += length;
  }
  if ((shape >> 32) % 8 == 0) {
    pending_.push_back('\n');
    pending_.push_back('\n');
    column_ = 0;
  }
  if (drop_every_ > 0) {
    insert_drops();
  }
}

// Every byte of a sentence is kept; a dropped run goes in after each
// `drop_every_` of them, counted across sentences.
void input_generator::insert_drops() {
  std::vector<std::uint8_t> kept;
  kept.swap(pending_);
  for (const std::uint8_t byte : kept) {
    pending_.push_back(byte);
    if (++kept_since_drop_ == drop_every_) {
      kept_since_drop_ = 0;
      const std::string_view run = dropped_runs[next_word() % dropped_runs.size()];
      pending_.insert(pending_.end(), run.begin(), run.end());
    }
  }
}

// Each call starts a new generator, so a smaller size with the same kind and seed gives a prefix
// of the larger result.
std::vector<std::uint8_t> make_input(input_kind kind, std::size_t size, std::uint64_t seed) {
  std::vector<std::uint8_t> data(size);
  input_generator(kind, seed).fill(data.data(), size);
  return data;
}

}  // namespace quv_bench
