// The decoder's AVX2 kernel, 32 codes a step without a branch on the codes:
// the key comes off by one add; each code's character comes from a lookup
// in 16 rows of 16 bytes (vpshufb in each row, blends on the code's high
// bits), a group character's slot from a lookup of the character in 8 rows,
// and the code's turn is what it lies above its group's lowest code. A group
// code's turn must be its group's turn plus the number of its group's codes
// before it in the step: within each 16-byte lane found by comparing the
// lane with itself shifted by 1 to 15 bytes, for the high lane plus the low
// lane's count of each group, found by comparing the lane turned by 0 to 15
// bytes with the group numbers. The turns move on by the step's counts. A
// step with a code that does not decode is left to the scalar kernel, which
// stops at that code.
#include "homosub/kernels/kernels.hpp"

#ifdef QUV_HAS_AVX2

#include <immintrin.h>

#include "homosub/kernels/slots_avx2.hpp"

namespace homosub::avx2 {
namespace {

// Every kept character lies below 0x80, so a code's lookup marks a code
// nobody owns by the top bit.
constexpr std::uint8_t nobody = 0x80;
static_assert([] {
  for (const code_owner& owner : code_owners) {
    if (owner.owned && owner.value >= nobody) {
      return false;
    }
  }
  return true;
}());

using rows_of_16 = common::kernel_array<std::uint8_t, 16>;

struct lookup_rows {
  // By the code's high half, then its low half: its character, or nobody.
  alignas(16) common::kernel_array<rows_of_16, 16> characters{};
  // By the character's high half, then its low half: a group character's
  // slot, 0 for a single.
  alignas(16) common::kernel_array<rows_of_16, 8> slots{};
  // By slot: the group's lowest code, so that a code's turn is what lies
  // above it.
  alignas(16) rows_of_16 first_codes{};
  // The rows alike throughout (those below the lowest code anyone owns):
  // they need no lookup.
  common::kernel_array<bool, 16> plain_characters{};
  common::kernel_array<bool, 8> plain_slots{};
};

template <std::size_t Rows>
constexpr void find_plain(const common::kernel_array<rows_of_16, Rows>& rows,
                          common::kernel_array<bool, Rows>& plain) {
  for (std::size_t r = 0; r < Rows; ++r) {
    plain[r] = true;
    for (const std::uint8_t entry : rows[r]) {
      plain[r] = plain[r] && entry == rows[r][0];
    }
  }
}

constexpr lookup_rows make_lookup_rows() {
  lookup_rows t;
  for (std::size_t code = 0; code < 256; ++code) {
    const code_owner& owner = code_owners[code];
    t.characters[code >> 4][code & 0x0F] = owner.owned ? owner.value : nobody;
    if (owner.owned && owner.slot != no_group_slot) {
      const auto slot = static_cast<std::uint8_t>(owner.slot + 1);
      t.slots[owner.value >> 4][owner.value & 0x0F] = slot;
      t.first_codes[slot] = static_cast<std::uint8_t>(code - owner.turn);
    }
  }
  find_plain(t.characters, t.plain_characters);
  find_plain(t.slots, t.plain_slots);
  return t;
}

constexpr lookup_rows rows = make_lookup_rows();

// Each byte of `v` looked up in its row (by its high half) at its low half:
// vpshufb looks it up in every row, and blends on the high bits, doubled up
// to the top (vpblendvb reads only the top bit), choose the row. Eight rows
// serve bytes below 0x80 (vpshufb gives 0 above).
template <std::size_t Rows>
[[gnu::always_inline]] inline __m256i look_up(const common::kernel_array<rows_of_16, Rows>& table,
                                              const common::kernel_array<bool, Rows>& plain,
                                              __m256i v) {
  static_assert(Rows == 8 || Rows == 16);
  const __m256i index = Rows == 16 ? _mm256_and_si256(v, _mm256_set1_epi8(0x0F)) : v;
  const __m256i bit6 = _mm256_add_epi8(v, v);
  const __m256i bit5 = _mm256_add_epi8(bit6, bit6);
  const __m256i bit4 = _mm256_add_epi8(bit5, bit5);
  const auto row = [&](std::size_t r) {
    return plain[r] ? _mm256_set1_epi8(static_cast<char>(table[r][0]))
                    : _mm256_shuffle_epi8(broadcast(table[r].data()), index);
  };
  __m256i pairs[Rows / 2];
#pragma GCC unroll 8
  for (std::size_t p = 0; p < Rows / 2; ++p) {
    pairs[p] = _mm256_blendv_epi8(row(2 * p), row(2 * p + 1), bit4);
  }
  __m256i fours[Rows / 4];
#pragma GCC unroll 4
  for (std::size_t f = 0; f < Rows / 4; ++f) {
    fours[f] = _mm256_blendv_epi8(pairs[2 * f], pairs[2 * f + 1], bit5);
  }
  const __m256i low = _mm256_blendv_epi8(fours[0], fours[1], bit6);
  if constexpr (Rows == 8) {
    return low;
  } else {
    return _mm256_blendv_epi8(low, _mm256_blendv_epi8(fours[2], fours[3], bit6), v);
  }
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
  const __m256i first_codes = broadcast(rows.first_codes.data());
  addend_cursor addends(key, place, block);
  std::size_t done = 0;
  while (n - done >= block) {
    const __m256i unmixed =
        _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + done)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(addends.next(block))));
    const __m256i characters = look_up(rows.characters, rows.plain_characters, unmixed);
    // Nobody's codes look up slot 0 (vpshufb gives 0 at the top bit).
    const __m256i slots = look_up(rows.slots, rows.plain_slots, characters);
    const __m256i turn_of_code = _mm256_sub_epi8(unmixed, _mm256_shuffle_epi8(first_codes, slots));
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
    const __m256i right = _mm256_cmpeq_epi8(expected, turn_of_code);
    // Nobody's codes have the top bit; a group code at the wrong turn fails.
    const __m256i bad = _mm256_or_si256(characters, _mm256_andnot_si256(right, in_group));
    if (_mm256_movemask_epi8(bad) != 0) {
      break;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), characters);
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
