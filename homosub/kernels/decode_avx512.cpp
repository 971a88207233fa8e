// The decoder's AVX-512 kernel (AVX-512 BW, VBMI and VBMI2): 64 codes a
// step. The key comes off by one add, each code's character by one lookup
// in the 256-byte table of owners (two vpermi2b), and the turns of each
// group are checked by expanding the group's codes from its turn over its
// characters in the step, as the encoder's vector loop writes them. Only intrinsics and this file's
// own functions are compiled with these flags, so that no shared inline function is built for
// AVX-512.
#include "homosub/code_owners.hpp"

#ifdef QUV_HAS_AVX512

#include <immintrin.h>

namespace homosub::avx512 {
namespace {

using decoding::code_owner;
using decoding::code_owners;

constexpr std::size_t block = 64;
// A turn below 6 plus up to 64 characters of one group in a step.
constexpr std::size_t run_length = 72;
// No character decodes to it: a code nobody owns.
constexpr std::uint8_t unowned = 0xFF;

struct vector_tables {
  alignas(64) std::array<std::uint8_t, 256> values{};
  std::array<std::uint8_t, group_count> characters{};
  std::array<std::uint8_t, group_count> sizes{};
  // From place p = g * run_length + turn on: group g's codes in rotation.
  std::array<std::uint8_t, group_count * run_length + block> runs{};
  // wraps[p + n]: group g's place after n more of its characters.
  std::array<std::uint16_t, group_count * run_length> wraps{};
};

constexpr vector_tables make_vector_tables() {
  vector_tables t;
  for (std::size_t code = 0; code < 256; ++code) {
    t.values[code] = code_owners[code].owned ? code_owners[code].value : unowned;
  }
  for (std::size_t value = 0; value < substitution_table.size(); ++value) {
    const substitution_entry& entry = substitution_table[value];
    if (entry.kind != entry_kind::group) {
      continue;
    }
    const auto g = static_cast<std::size_t>(entry.counter);
    t.characters[g] = static_cast<std::uint8_t>(value);
    t.sizes[g] = static_cast<std::uint8_t>(entry.group_size);
    for (std::size_t k = 0; k < run_length; ++k) {
      const std::size_t turn = k % static_cast<std::size_t>(entry.group_size);
      t.runs[g * run_length + k] = static_cast<std::uint8_t>(entry.first_code + turn);
      t.wraps[g * run_length + k] = static_cast<std::uint16_t>(g * run_length + turn);
    }
  }
  return t;
}

constexpr vector_tables tables = make_vector_tables();

static_assert([] {
  for (const code_owner& owner : code_owners) {
    if (owner.owned && owner.value == unowned) {
      return false;
    }
  }
  return true;
}());

inline std::size_t count(__mmask64 mask) {
  return static_cast<std::size_t>(__builtin_popcountll(_cvtmask64_u64(mask)));
}

using group_places = std::array<std::size_t, group_count>;

// Codes are taken a chunk at a time: all of its characters looked up first,
// then the turns of a few groups at a time checked over the whole chunk, so
// that those groups' characters and places stay in registers (all fifteen
// do not fit).
constexpr std::size_t chunk_blocks = 64;

struct chunk {
  alignas(64) std::array<std::uint8_t, chunk_blocks * block> unmixed;
  std::array<std::uint64_t, chunk_blocks> bad;
};

// The characters of `blocks` steps into `out`, their unmixed codes and the
// codes nobody owns into `c`. addends[index] is the first code's addend, and
// the addends repeat every `period`.
inline void look_up(const std::uint8_t* codes, std::size_t blocks, const std::uint8_t* addends,
                    std::size_t index, std::size_t period, std::uint8_t* out, chunk& c) {
  const __m512i table0 = _mm512_load_si512(tables.values.data());
  const __m512i table1 = _mm512_load_si512(tables.values.data() + 64);
  const __m512i table2 = _mm512_load_si512(tables.values.data() + 128);
  const __m512i table3 = _mm512_load_si512(tables.values.data() + 192);
  const __m512i nobody = _mm512_set1_epi8(static_cast<char>(unowned));
  const std::size_t step = block % period;
  for (std::size_t b = 0; b < blocks; ++b) {
    const __m512i unmixed =
        _mm512_add_epi8(_mm512_loadu_si512(codes + b * block), _mm512_loadu_si512(addends + index));
    index += step;
    if (index >= period) {
      index -= period;
    }
    const __m512i low = _mm512_permutex2var_epi8(table0, unmixed, table1);
    const __m512i high = _mm512_permutex2var_epi8(table2, unmixed, table3);
    const __m512i values = _mm512_mask_blend_epi8(_mm512_movepi8_mask(unmixed), low, high);
    _mm512_storeu_si512(out + b * block, values);
    _mm512_store_si512(c.unmixed.data() + b * block, unmixed);
    c.bad[b] = _cvtmask64_u64(_mm512_cmpeq_epi8_mask(values, nobody));
  }
}

// Groups First to Last - 1 over the chunk: each group's codes in rotation
// from its place, expanded over its characters, against the unmixed codes.
template <std::size_t First, std::size_t Last>
inline void check_turns(const std::uint8_t* values, std::size_t blocks, chunk& c,
                        group_places& places) {
  constexpr std::size_t groups = Last - First;
  __m512i characters[groups];
  std::size_t place[groups];
  for (std::size_t g = 0; g < groups; ++g) {
    characters[g] = _mm512_set1_epi8(static_cast<char>(tables.characters[First + g]));
    place[g] = places[First + g];
  }
  for (std::size_t b = 0; b < blocks; ++b) {
    const __m512i v = _mm512_loadu_si512(values + b * block);
    const __m512i unmixed = _mm512_load_si512(c.unmixed.data() + b * block);
    __mmask64 wrong = 0;
#pragma GCC unroll 8
    for (std::size_t g = 0; g < groups; ++g) {
      const __mmask64 found = _mm512_cmpeq_epi8_mask(v, characters[g]);
      const __m512i expected =
          _mm512_maskz_expand_epi8(found, _mm512_loadu_si512(tables.runs.data() + place[g]));
      wrong = _kor_mask64(wrong, _mm512_mask_cmpneq_epi8_mask(found, unmixed, expected));
      place[g] = tables.wraps[place[g] + count(found)];
    }
    c.bad[b] |= _cvtmask64_u64(wrong);
  }
  for (std::size_t g = 0; g < groups; ++g) {
    places[First + g] = place[g];
  }
}

}  // namespace

// Decodes whole chunks while every code of them decodes, and returns how
// far: the coder takes the rest, from the chunk where a code fails or the
// tail short of a block, with the scalar kernel, which stops at the first
// code that fails.
std::size_t decode_straight(std::span<const std::uint8_t> codes, std::uint8_t* out,
                            const common::key_addends& addends, std::uint64_t& place,
                            group_turns& turns) {
  const std::uint8_t* const row = addends.at(0);
  const std::size_t period = addends.period();
  chunk c;
  std::size_t done = 0;
  while (codes.size() - done >= block) {
    const std::size_t blocks = std::size_t{chunk_blocks} < (codes.size() - done) / block
                                   ? chunk_blocks
                                   : (codes.size() - done) / block;
    group_places places;
    for (std::size_t g = 0; g < group_count; ++g) {
      places[g] = g * run_length + turns[g];
    }
    look_up(codes.data() + done, blocks, row, place % period, period, out + done, c);
    check_turns<0, 8>(out + done, blocks, c, places);
    check_turns<8, group_count>(out + done, blocks, c, places);
    bool failed = false;
    for (std::size_t b = 0; b < blocks; ++b) {
      failed = failed || c.bad[b] != 0;
    }
    const std::size_t length = blocks * block;
    if (failed) {
      return done;
    }
    for (std::size_t g = 0; g < group_count; ++g) {
      turns[g] = static_cast<std::uint8_t>(places[g] - g * run_length);
    }
    place += length;
    done += length;
  }
  return done;
}

}  // namespace homosub::avx512

#endif
