// The decoder's AVX-512 kernel (AVX-512 BW, VBMI and VBMI2): 64 codes a
// step. The key comes off by one add, each code's character by one lookup
// in the 256-byte table of owners (two vpermi2b), and the turns of each
// group are checked by expanding the group's codes from its turn over its
// characters in the step, as the encoder's vector loop writes them. A step
// in which any code fails is left to the scalar kernel, which stops at that
// code. Only intrinsics and this file's own functions are compiled with
// these flags, so that no shared inline function is built for AVX-512.
#include "homosub/code_owners.hpp"

#if QUV_X86_PATHS

#include <immintrin.h>

namespace homosub::decoding {
namespace {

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

// The characters of a step and their unmixed codes; `bad` gathers the codes
// that do not decode.
struct step_codes {
  __m512i unmixed;
  __m512i values;
  __mmask64 bad;
};

inline step_codes look_up(const std::uint8_t* codes, const std::uint8_t* addends) {
  step_codes step;
  step.unmixed = _mm512_add_epi8(_mm512_loadu_si512(codes), _mm512_loadu_si512(addends));
  const __m512i low =
      _mm512_permutex2var_epi8(_mm512_load_si512(tables.values.data()), step.unmixed,
                               _mm512_load_si512(tables.values.data() + 64));
  const __m512i high =
      _mm512_permutex2var_epi8(_mm512_load_si512(tables.values.data() + 128), step.unmixed,
                               _mm512_load_si512(tables.values.data() + 192));
  step.values = _mm512_mask_blend_epi8(_mm512_movepi8_mask(step.unmixed), low, high);
  step.bad = _mm512_cmpeq_epi8_mask(step.values, _mm512_set1_epi8(static_cast<char>(unowned)));
  return step;
}

// Checks each group's codes in the step against its rotation and moves its
// place on past its characters.
inline void check_turns(step_codes& step, group_places& places) {
#pragma GCC unroll 15
  for (std::size_t g = 0; g < group_count; ++g) {
    const __mmask64 found = _mm512_cmpeq_epi8_mask(
        step.values, _mm512_set1_epi8(static_cast<char>(tables.characters[g])));
    const __m512i expected =
        _mm512_maskz_expand_epi8(found, _mm512_loadu_si512(tables.runs.data() + places[g]));
    step.bad = _kor_mask64(step.bad, _mm512_mask_cmpneq_epi8_mask(found, step.unmixed, expected));
    places[g] = tables.wraps[places[g] + count(found)];
  }
}

}  // namespace

std::size_t decode_straight_avx512(std::span<const std::uint8_t> codes, std::uint8_t* out,
                                   const common::key_addends& addends, std::uint64_t& place,
                                   group_turns& turns) {
  std::size_t done = 0;
  for (;;) {
    group_places places;
    for (std::size_t g = 0; g < group_count; ++g) {
      places[g] = g * run_length + turns[g];
    }
    const std::size_t start = done;
    bool failed = false;
    while (codes.size() - done >= block) {
      const group_places before = places;
      step_codes step = look_up(codes.data() + done, addends.at(place + (done - start)));
      check_turns(step, places);
      if (_cvtmask64_u64(step.bad) != 0) {
        places = before;
        failed = true;
        break;
      }
      _mm512_storeu_si512(out + done, step.values);
      done += block;
    }
    for (std::size_t g = 0; g < group_count; ++g) {
      turns[g] = static_cast<std::uint8_t>(places[g] - g * run_length);
    }
    place += done - start;
    // The rest of the span, or the step that failed, a code at a time.
    const std::span<const std::uint8_t> rest =
        failed ? codes.subspan(done, block) : codes.subspan(done);
    const std::size_t decoded = decode_straight_scalar(rest, out + done, addends, place, turns);
    done += decoded;
    if (!failed || decoded < rest.size()) {
      return done;
    }
  }
}

}  // namespace homosub::decoding

#endif
