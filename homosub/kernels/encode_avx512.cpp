// The AVX-512 kernel, for processors with AVX-512 BW, VBMI and VBMI2: 64
// bytes at a time, any length of span.
#include <immintrin.h>

#include <cstring>

#include "common/kernel_array.hpp"
#include "homosub/kernels/kernels.hpp"

namespace homosub::avx512 {
namespace {

constexpr std::size_t block = 64;
// Input bytes whose kept bytes are gathered before the group stage runs.
constexpr std::size_t stage_span = 4096;
// A counter below 6 plus up to 64 occurrences in one block.
constexpr std::size_t run_length = 72;

// A group's place: its number times run_length plus its counter. One index
// into both runs and wraps, so that a pass needs one register per group.
using group_place = std::size_t;

struct block_tables {
  // By input value below 0x80: the code of a single; 0, which no single
  // has, for the group characters (and the dropped values).
  alignas(64) common::kernel_array<std::uint8_t, 128> singles{};
  common::kernel_array<std::uint8_t, group_count> characters{};
  common::kernel_array<std::uint8_t, group_count> first_codes{};
  // From place p on: group p / run_length's codes from counter
  // p % run_length on; a block expands them over the group's occurrences.
  common::kernel_array<std::uint8_t, group_count * run_length> runs{};
  // wraps[p + n]: the group's place after n more occurrences.
  common::kernel_array<std::uint16_t, group_count * run_length> wraps{};
};

constexpr block_tables make_block_tables() {
  block_tables tables;
  for (std::size_t value = 0; value < tables.singles.size(); ++value) {
    const substitution_entry& entry = substitution_table[value];
    if (entry.kind == entry_kind::single) {
      tables.singles[value] = entry.code;
    }
  }
  for (std::size_t g = 0; g < group_count; ++g) {
    const substitution_entry& entry = substitution_table[group_characters[g]];
    tables.characters[g] = group_characters[g];
    tables.first_codes[g] = entry.first_code;
    for (std::size_t k = 0; k < run_length; ++k) {
      const auto turn = static_cast<std::int32_t>(k) % entry.group_size;
      tables.runs[g * run_length + k] = static_cast<std::uint8_t>(entry.first_code + turn);
      tables.wraps[g * run_length + k] = static_cast<std::uint16_t>(g * run_length + turn);
    }
  }
  return tables;
}

constexpr block_tables tables = make_block_tables();

// The kept bytes are 0x00 to 0x5A and the lower-case letters, all below 0x80,
// where the loop looks singles up.
static_assert([] {
  for (std::size_t value = 0; value < substitution_table.size(); ++value) {
    const bool in_range = value <= 0x5A || (value >= 'a' && value <= 'z');
    if ((substitution_table[value].kind != entry_kind::dropped) != in_range) {
      return false;
    }
  }
  return true;
}());
// The last gathered block is filled up with zeros: 0 must be a single, so
// that no group counts those bytes; and a single's code is never 0, so that
// a zero in the singles' lookup marks a group character.
static_assert([] {
  for (const substitution_entry& entry : substitution_table) {
    if (entry.kind == entry_kind::single && entry.code == 0) {
      return false;
    }
  }
  return substitution_table[0].kind == entry_kind::single;
}());

inline std::size_t count(__mmask64 mask) {
  return static_cast<std::size_t>(__builtin_popcountll(_cvtmask64_u64(mask)));
}

using group_places = common::kernel_array<group_place, group_count>;

// One pass of the group stage over whole blocks of group characters, for
// groups First to Last - 1: each group's codes are expanded from its place
// over its occurrences and ORed into `codes`. A pass takes only some of the
// groups so that their characters and places stay in registers: all fifteen
// do not fit.
template <std::size_t First, std::size_t Last>
inline void group_pass(const std::uint8_t* characters_in, std::size_t blocks,
                       std::uint8_t* codes_out, group_places& places) {
  constexpr std::size_t groups = Last - First;
  __m512i characters[groups];
  group_place place[groups];
  for (std::size_t g = 0; g < groups; ++g) {
    characters[g] = _mm512_set1_epi8(static_cast<char>(tables.characters[First + g]));
    place[g] = places[First + g];
  }
  // A zero-masked expand would wait on the register it writes; this waits on
  // a zero that never changes.
  const __m512i zero = _mm512_setzero_si512();
  for (std::size_t b = 0; b < blocks; ++b) {
    const __m512i v = _mm512_load_si512(characters_in + b * block);
    __m512i codes = zero;
#pragma GCC unroll 8
    for (std::size_t g = 0; g < groups; ++g) {
      const __mmask64 found = _mm512_cmpeq_epi8_mask(v, characters[g]);
      const __m512i run = _mm512_loadu_si512(tables.runs.data() + place[g]);
      place[g] = tables.wraps[place[g] + count(found)];
      codes = _mm512_or_si512(codes, _mm512_mask_expand_epi8(zero, found, run));
    }
    _mm512_store_si512(codes_out + b * block, codes);
  }
  for (std::size_t g = 0; g < groups; ++g) {
    places[First + g] = place[g];
  }
}

// One share of the group characters among whole blocks of kept bytes,
// gathered, and then their codes.
struct group_bytes {
  alignas(64) common::kernel_array<std::uint8_t, stage_span + block> characters;
  alignas(64) common::kernel_array<std::uint8_t, stage_span + block> codes;
  std::size_t size = 0;
  std::size_t used = 0;  // codes taken back into place

  void add(__m512i v, __mmask64 found) {
    _mm512_storeu_si512(characters.data() + size, _mm512_maskz_compress_epi8(found, v));
    size += count(found);
  }

  // Zeros after the last, which no group owns, fill up its block.
  std::size_t blocks() {
    _mm512_storeu_si512(characters.data() + size, _mm512_setzero_si512());
    return (size + block - 1) / block;
  }

  // The codes of the next characters, for the `found` ones of a block.
  __m512i next_codes(__mmask64 found) {
    const __m512i next = _mm512_loadu_si512(codes.data() + used);
    used += count(found);
    return next;
  }
};

// Groups 0 to 7 are the space and the capitals, 8 to 14 the lower-case
// letters: each share of the group characters runs the group stage for its
// own groups only.
static_assert(tables.characters[7] < 'a' && tables.characters[8] >= 'a');

// The mixed codes of whole blocks of kept bytes. The singles' codes go to
// `out` first; the group characters (those without a single's code) are
// gathered in two shares so that the costly group stage runs only on them,
// and each on half of the groups: about an eighth of random bytes and half of
// English text. Their codes are then expanded back into place and the key
// addends added.
inline void code_blocks(const std::uint8_t* values, const std::uint8_t* addends, std::size_t blocks,
                        std::uint8_t* out, group_places& places) {
  const __m512i singles_low = _mm512_load_si512(tables.singles.data());
  const __m512i singles_high = _mm512_load_si512(tables.singles.data() + block);
  const __m512i lower_a = _mm512_set1_epi8('a');
  group_bytes spaces_and_capitals;
  group_bytes small_letters;
  for (std::size_t b = 0; b < blocks; ++b) {
    const __m512i v = _mm512_load_si512(values + b * block);
    const __m512i singles = _mm512_permutex2var_epi8(singles_low, v, singles_high);
    const __mmask64 in_groups = _mm512_testn_epi8_mask(singles, singles);
    _mm512_storeu_si512(out + b * block, singles);
    spaces_and_capitals.add(v, _mm512_mask_cmplt_epu8_mask(in_groups, v, lower_a));
    small_letters.add(v, _mm512_mask_cmpge_epu8_mask(in_groups, v, lower_a));
  }
  group_pass<0, 8>(spaces_and_capitals.characters.data(), spaces_and_capitals.blocks(),
                   spaces_and_capitals.codes.data(), places);
  group_pass<8, group_count>(small_letters.characters.data(), small_letters.blocks(),
                             small_letters.codes.data(), places);

  for (std::size_t b = 0; b < blocks; ++b) {
    const __m512i v = _mm512_load_si512(values + b * block);
    const __m512i singles = _mm512_loadu_si512(out + b * block);
    const __mmask64 in_groups = _mm512_testn_epi8_mask(singles, singles);
    const __mmask64 first_share = _mm512_mask_cmplt_epu8_mask(in_groups, v, lower_a);
    const __mmask64 second_share = _mm512_mask_cmpge_epu8_mask(in_groups, v, lower_a);
    __m512i codes =
        _mm512_mask_expand_epi8(singles, first_share, spaces_and_capitals.next_codes(first_share));
    codes = _mm512_mask_expand_epi8(codes, second_share, small_letters.next_codes(second_share));
    _mm512_storeu_si512(out + b * block,
                        _mm512_add_epi8(codes, _mm512_load_si512(addends + b * block)));
  }
}

// The kept bytes of up to stage_span input bytes, each beside the key addend
// of its input offset, gathered to the front.
struct kept_bytes {
  alignas(64) common::kernel_array<std::uint8_t, stage_span + block> values;
  alignas(64) common::kernel_array<std::uint8_t, stage_span + block> addends;
  std::size_t size = 0;
};

// Appends the kept bytes among the `loaded` bytes of v, told by folded().
// Every instruction that makes a mask, compares included, shares a port with
// compress and expand, which the loop cannot do without; the fold's
// arithmetic runs beside them.
inline void gather_block(__m512i v, __mmask64 loaded, __m512i addends, kept_bytes& kept) {
  const __m512i one = _mm512_set1_epi8(1);
  const __m512i shifted =
      _mm512_adds_epu8(_mm512_xor_si512(_mm512_sub_epi8(v, one), _mm512_set1_epi8(0x20)), one);
  const __mmask64 keep = _mm512_mask_cmple_epu8_mask(
      loaded, _mm512_min_epu8(v, shifted), _mm512_set1_epi8(static_cast<char>(last_kept_folded)));
  const std::size_t kept_count = count(keep);
  // Text keeps whole blocks: they need no compress, which costs a port that
  // the group stage is short of.
  if (kept_count == block) {
    _mm512_storeu_si512(kept.values.data() + kept.size, v);
    _mm512_storeu_si512(kept.addends.data() + kept.size, addends);
  } else {
    _mm512_storeu_si512(kept.values.data() + kept.size, _mm512_maskz_compress_epi8(keep, v));
    _mm512_storeu_si512(kept.addends.data() + kept.size, _mm512_maskz_compress_epi8(keep, addends));
  }
  kept.size += kept_count;
}

// Codes every 64 gathered bytes and writes them whole; moves the rest, fewer
// than 64, to the front to wait for more.
inline std::uint8_t* write_whole_blocks(kept_bytes& kept, group_places& places, std::uint8_t* out) {
  const std::size_t blocks = kept.size / block;
  code_blocks(kept.values.data(), kept.addends.data(), blocks, out, places);
  const std::size_t at = blocks * block;
  const std::size_t left = kept.size - at;
  std::memmove(kept.values.data(), kept.values.data() + at, left);
  std::memmove(kept.addends.data(), kept.addends.data() + at, left);
  kept.size = left;
  return out + at;
}

}  // namespace

// Two stages over each stretch of the input: the kept bytes are gathered
// (with their key addends) first, so that random input, of which about half
// is dropped, runs the costly group stage on half as many blocks; then every
// 64 gathered bytes are coded and written whole. Fewer than 64 left at the
// end of a stretch wait for the next one; at the end of the span they are
// coded as one block filled up with zeros and only they are written, so
// nothing lands past out + n.
coded_span encode(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                  group_counters& counters, const key_row& key, std::uint64_t place) {
  group_places places;
  for (std::size_t g = 0; g < group_count; ++g) {
    places[g] = g * run_length + static_cast<std::size_t>(counters[g]);
  }
  kept_bytes kept;
  addend_cursor addends(key, place, block);
  const auto next_addends = [&](std::size_t taken) {
    return _mm512_loadu_si512(addends.next(taken));
  };
  std::uint8_t* written = out;

  const std::size_t last_byte = n - 1;
  std::size_t at = 0;
  while (n - at >= block) {
    const std::size_t stretch_end = at + common::least(stage_span, (n - at) / block * block);
    for (; at < stretch_end; at += block) {
      // The next stretch, while this one is coded: measured a third faster
      // over inputs that are not in the cache.
      _mm_prefetch(reinterpret_cast<const char*>(in + common::least(at + stage_span, last_byte)),
                   _MM_HINT_T0);
      gather_block(_mm512_loadu_si512(in + at), ~__mmask64{0}, next_addends(block), kept);
    }
    written = write_whole_blocks(kept, places, written);
  }
  if (at < n) {
    const std::size_t left = n - at;
    const __mmask64 loaded = (std::uint64_t{1} << left) - 1;
    gather_block(_mm512_maskz_loadu_epi8(loaded, in + at), loaded, next_addends(left), kept);
    written = write_whole_blocks(kept, places, written);
  }
  if (kept.size > 0) {
    std::memset(kept.values.data() + kept.size, 0, block - kept.size);
    alignas(64) common::kernel_array<std::uint8_t, block> tail;
    code_blocks(kept.values.data(), kept.addends.data(), 1, tail.data(), places);
    std::memcpy(written, tail.data(), kept.size);
    written += kept.size;
  }

  for (std::size_t g = 0; g < group_count; ++g) {
    counters[g] = static_cast<std::int32_t>(places[g] - g * run_length);
  }
  return {n, static_cast<std::size_t>(written - out)};
}

}  // namespace homosub::avx512
