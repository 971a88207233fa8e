#pragma once

// How homosub's AVX2 kernels count the group characters of 32 bytes: equal
// slots within each 16-byte lane, and each slot's count in a lane; and how a
// turn plus a count comes back below its group's size. The encoder moves its
// counters on by them, the decoder checks each code's turn by them. Included
// only by files compiled with AVX2.
#include <immintrin.h>

#include "common/kernel_array.hpp"
#include "homosub/kernels/kernels.hpp"

namespace homosub::avx2 {
namespace {

constexpr std::size_t block = 32;

// A group character's slot is 1 + its counter's; slot 0 is no group's.
constexpr std::size_t slot_count = 1 + group_count;
static_assert(slot_count == 16);

struct slot_tables {
  // By slot: the group's size, and the size times 2, 4 and 8, which bring a
  // count below 16 sizes back to one below the size.
  alignas(16) common::kernel_array<common::kernel_array<std::uint8_t, slot_count>, 4> sizes_times{};
  // By turn of a lane: the slot numbers, raised by 16 at the bytes that the
  // turn brings from after them.
  alignas(32) common::kernel_array<common::kernel_array<std::uint8_t, block>, 16> turned_numbers{};
};

constexpr slot_tables make_slot_tables() {
  slot_tables tables;
  for (std::size_t slot = 0; slot < slot_count; ++slot) {
    // Slot 0 counts singles and the filling of a last block; any size keeps
    // that small.
    const std::int32_t size =
        slot > 0 ? substitution_table[group_characters[slot - 1]].group_size : 4;
    for (std::size_t times = 0; times < tables.sizes_times.size(); ++times) {
      tables.sizes_times[times][slot] = static_cast<std::uint8_t>(size << times);
    }
  }
  for (std::size_t turn = 0; turn < tables.turned_numbers.size(); ++turn) {
    for (std::size_t place = 0; place < block; ++place) {
      const std::size_t number = place % 16;
      tables.turned_numbers[turn][place] =
          static_cast<std::uint8_t>(turn == 0 || number + turn >= 16 ? number : number + 16);
    }
  }
  return tables;
}

constexpr slot_tables slot_table = make_slot_tables();

__m256i broadcast(const std::uint8_t* sixteen) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(sixteen)));
}

// Minus the counts of a lane of slots compared with itself turned by Turn
// bytes: by slot, of the lane's bytes that hold it (the turned lane against
// the slot numbers), and by byte, of the equal ones before it (the turned
// lane against the lane). The turn takes the bytes from after each byte out
// of a copy raised by 16, which no slot equals, so that only the bytes from
// before can count as equal; the slot numbers it is compared with are raised
// there too.
struct minus_counts {
  __m256i by_slot;
  __m256i before;
};

template <int Turn>
[[gnu::always_inline]] inline minus_counts compare_turned(__m256i slots, __m256i raised) {
  const __m256i turned = _mm256_alignr_epi8(slots, raised, Turn);
  return {_mm256_cmpeq_epi8(turned, _mm256_load_si256(reinterpret_cast<const __m256i*>(
                                        slot_table.turned_numbers[Turn].data()))),
          _mm256_cmpeq_epi8(turned, slots)};
}

[[gnu::always_inline]] inline minus_counts operator+(minus_counts a, minus_counts b) {
  return {_mm256_add_epi8(a.by_slot, b.by_slot), _mm256_add_epi8(a.before, b.before)};
}

// The sixteen turns added up in two chains each, short enough to wait on
// no more than the compares take and few enough to stay in registers; turn
// 0 compares each byte only with its own slot number.
template <int Turn>
[[gnu::always_inline]] inline void add_turns(__m256i slots, __m256i raised, minus_counts& even,
                                             minus_counts& odd) {
  if constexpr (Turn < 16) {
    even = even + compare_turned<Turn>(slots, raised);
    if constexpr (Turn + 1 < 16) {
      odd = odd + compare_turned<Turn + 1>(slots, raised);
    }
    add_turns<Turn + 2>(slots, raised, even, odd);
  }
}

[[gnu::always_inline]] inline minus_counts compare_all_turns(__m256i slots) {
  const __m256i raised = _mm256_add_epi8(slots, _mm256_set1_epi8(16));
  minus_counts even = compare_turned<1>(slots, raised);
  minus_counts odd = compare_turned<2>(slots, raised);
  add_turns<3>(slots, raised, even, odd);
  const minus_counts all = even + odd;
  return {
      _mm256_add_epi8(all.by_slot,
                      _mm256_cmpeq_epi8(slots, _mm256_load_si256(reinterpret_cast<const __m256i*>(
                                                   slot_table.turned_numbers[0].data())))),
      all.before};
}

// A group's size, and 2, 4 and 8 times it, in each byte.
struct size_multiples {
  __m256i times[4];
};

// x less as many sizes as fit: x must be below 2^Steps sizes. Subtracting
// where it does not fit wraps to a larger byte, which the minimum drops.
template <std::size_t Steps>
[[gnu::always_inline]] inline __m256i wrap(__m256i x, const size_multiples& sizes) {
  for (std::size_t times = Steps; times-- > 0;) {
    x = _mm256_min_epu8(x, _mm256_sub_epi8(x, sizes.times[times]));
  }
  return x;
}

}  // namespace
}  // namespace homosub::avx2
