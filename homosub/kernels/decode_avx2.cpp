// The decoder's AVX2 kernel, 32 codes a step without a branch on the codes:
// the key comes off by one add, and each code's character and its owner's
// group and turn come from two lookups of 16 bytes per high half of the code
// (vpshufb). A group code's turn must be its group's turn plus the number of
// its group's codes before it in the step: within each 16-byte lane found by
// comparing the lane with itself shifted by 1 to 15 bytes, for the high lane
// plus the low lane's count of each group, found by comparing the lane turned
// by 0 to 15 bytes with the group numbers. The turns move on by the step's
// counts. A step with a code that does not decode is left to the scalar
// kernel, which stops at that code.
#include "homosub/kernels/kernels.hpp"

#ifdef QUV_HAS_AVX2

#include <immintrin.h>

#include "homosub/kernels/slots_avx2.hpp"

namespace homosub::avx2 {
namespace {

// What a code says of its owner, in one byte: no owner (the top bit), or
// the owner's slot and the code's turn in its group (a single's slot is 0).
constexpr std::uint8_t nobody = 0x80;
constexpr unsigned turn_bits = 3;

constexpr std::uint8_t owner_byte(const code_owner& owner) {
  if (!owner.owned) {
    return nobody;
  }
  const std::uint8_t slot = owner.slot == no_group_slot ? 0 : owner.slot + 1;
  return static_cast<std::uint8_t>(slot << turn_bits | owner.turn);
}

// The lowest code anyone owns: the rows below it hold no character, and
// say nobody.
constexpr std::size_t first_owned = [] {
  std::size_t code = 0;
  while (!code_owners[code].owned) {
    ++code;
  }
  return code;
}();
constexpr int first_row = static_cast<int>(first_owned >> 4);

struct lookup_rows {
  // By the code's high half, then its low half: its character, and what it
  // says of its owner.
  alignas(16) common::kernel_array<common::kernel_array<std::uint8_t, 16>, 16> characters{};
  alignas(16) common::kernel_array<common::kernel_array<std::uint8_t, 16>, 16> owners{};
};

constexpr lookup_rows make_lookup_rows() {
  lookup_rows t;
  for (std::size_t code = 0; code < 256; ++code) {
    const code_owner& owner = code_owners[code];
    t.characters[code >> 4][code & 0x0F] = owner.owned ? owner.value : 0;
    t.owners[code >> 4][code & 0x0F] = owner_byte(owner);
  }
  return t;
}

constexpr lookup_rows rows = make_lookup_rows();

struct looked_up {
  __m256i characters;
  __m256i owners;
};

inline looked_up look_up(__m256i unmixed) {
  const __m256i low = _mm256_and_si256(unmixed, _mm256_set1_epi8(0x0F));
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(unmixed, 4), _mm256_set1_epi8(0x0F));
  __m256i characters = _mm256_setzero_si256();
  // Below the first row with an owner: nobody.
  __m256i owners = _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(first_row), high),
                                    _mm256_set1_epi8(static_cast<char>(nobody)));
#pragma GCC unroll 16
  for (int h = first_row; h < 16; ++h) {
    const auto index = static_cast<std::size_t>(h);
    const __m256i in_row = _mm256_cmpeq_epi8(high, _mm256_set1_epi8(static_cast<char>(h)));
    const __m256i character_row = broadcast(rows.characters[index].data());
    const __m256i owner_row = broadcast(rows.owners[index].data());
    characters = _mm256_or_si256(characters,
                                 _mm256_and_si256(in_row, _mm256_shuffle_epi8(character_row, low)));
    owners = _mm256_or_si256(owners, _mm256_and_si256(in_row, _mm256_shuffle_epi8(owner_row, low)));
  }
  return {characters, owners};
}

}  // namespace

// Decodes whole steps while every code of them decodes, and returns how far;
// the step with a code that does not, and the tail short of a step, are
// left to the scalar kernel.
std::size_t decode(const std::uint8_t* codes, std::size_t n, std::uint8_t* out, const key_row& key,
                   std::uint64_t& place, group_turns& turns) {
  // The turns by slot in both lanes, slot 0 the singles'.
  alignas(16) common::kernel_array<std::uint8_t, slot_count> turn_of{};
  for (std::size_t g = 0; g < turns.size(); ++g) {
    turn_of[g + 1] = turns[g];
  }
  __m256i turn = broadcast(turn_of.data());
  size_multiples slot_sizes;
  for (std::size_t times = 0; times < 4; ++times) {
    slot_sizes.times[times] = broadcast(slot_table.sizes_times[times].data());
  }
  const __m256i high_lane = _mm256_setr_epi64x(0, 0, -1, -1);
  const __m256i slot_mask = _mm256_set1_epi8(0x0F);
  const __m256i turn_mask = _mm256_set1_epi8((1 << turn_bits) - 1);
  addend_cursor addends(key, place, block);
  std::size_t done = 0;
  while (n - done >= block) {
    const __m256i unmixed =
        _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + done)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(addends.next(block))));
    const looked_up found = look_up(unmixed);
    const __m256i slots = _mm256_and_si256(_mm256_srli_epi16(found.owners, turn_bits), slot_mask);
    const minus_counts minus = compare_all_turns(slots);
    // The high lane's codes come after the low lane's.
    const __m256i low_lane_minus = _mm256_permute2x128_si256(minus.by_slot, minus.by_slot, 0x00);
    const __m256i minus_before = _mm256_add_epi8(
        minus.before, _mm256_and_si256(high_lane, _mm256_shuffle_epi8(low_lane_minus, slots)));
    size_multiples sizes;
    for (std::size_t times = 0; times < 4; ++times) {
      sizes.times[times] = _mm256_shuffle_epi8(slot_sizes.times[times], slots);
    }
    const __m256i expected =
        wrap<4>(_mm256_sub_epi8(_mm256_shuffle_epi8(turn, slots), minus_before), sizes);
    const __m256i in_group = _mm256_cmpgt_epi8(slots, _mm256_setzero_si256());
    const __m256i right = _mm256_cmpeq_epi8(expected, _mm256_and_si256(found.owners, turn_mask));
    // Nobody's codes have the top bit; a group code at the wrong turn fails.
    const __m256i bad = _mm256_or_si256(found.owners, _mm256_andnot_si256(right, in_group));
    if (_mm256_movemask_epi8(bad) != 0) {
      break;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), found.characters);
    const __m256i step_minus = _mm256_add_epi8(
        minus.by_slot, _mm256_permute2x128_si256(minus.by_slot, minus.by_slot, 0x01));
    turn = wrap<4>(_mm256_sub_epi8(turn, step_minus), slot_sizes);
    done += block;
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(turn_of.data()), _mm256_castsi256_si128(turn));
  for (std::size_t g = 0; g < turns.size(); ++g) {
    turns[g] = turn_of[g + 1];
  }
  place += done;
  return done;
}

}  // namespace homosub::avx2

#endif
