// The AVX2 kernel: 32 bytes at a time, without a branch on the bytes. Each
// byte is looked up once in a table of 128 values (vpshufb on its low half,
// blends on its high bits): a single's code, the group slot of a group
// character, or 0 for a dropped byte. A group character's code follows from
// its group's counter plus the number of equal bytes before it in its 16-byte
// lane, found by comparing the lane with itself shifted by 1 to 15 bytes; the
// counters move on by each lane's count of every slot, found by comparing the
// lane's slots, rotated, with the slot numbers. All fifteen groups cost the
// same two sets of compares, however many of them a block holds. The kept
// codes are then packed 8 bytes at a time by vpshufb from a table of orders.
#include <immintrin.h>

#include <array>
#include <utility>

#include "homosub/substitution_kernels.hpp"

namespace homosub {
namespace {

constexpr std::size_t block = 32;

// A group character's slot is 1 + its counter's: slot 0 is the dropped bytes'.
constexpr std::size_t slot_count = 1 + group_count;
static_assert(slot_count == 16);

struct avx2_tables {
  // By input value below 0x80: a single's code, a group character's slot, or
  // 0 for a dropped value; in eight rows of 16 by the value's high bits.
  alignas(16) std::array<std::uint8_t, 128> found{};
  // By slot: the group's lowest code and its size, and the size times 2, 4
  // and 8, which bring a count below 16 sizes back to one below the size.
  alignas(16) std::array<std::uint8_t, slot_count> first_codes{};
  alignas(16) std::array<std::array<std::uint8_t, slot_count>, 4> sizes_times{};
  // By the kept bits of 8 bytes: their places in order (then 0x80, which
  // vpshufb turns into 0).
  alignas(8) std::array<std::array<std::uint8_t, 8>, 256> packing{};
};

constexpr avx2_tables make_avx2_tables() {
  avx2_tables tables;
  for (std::size_t value = 0; value < tables.found.size(); ++value) {
    if (substitution_table[value].kind == entry_kind::single) {
      tables.found[value] = substitution_table[value].code;
    }
  }
  for (std::size_t slot = 0; slot < slot_count; ++slot) {
    // The dropped bytes' slot counts them too; any size keeps that count small.
    std::int32_t size = 4;
    if (slot > 0) {
      const std::uint8_t character = group_characters[slot - 1];
      const substitution_entry& entry = substitution_table[character];
      tables.found[character] = static_cast<std::uint8_t>(slot);
      tables.first_codes[slot] = entry.first_code;
      size = entry.group_size;
    }
    for (std::size_t times = 0; times < tables.sizes_times.size(); ++times) {
      tables.sizes_times[times][slot] = static_cast<std::uint8_t>(size << times);
    }
  }
  for (std::size_t bits = 0; bits < tables.packing.size(); ++bits) {
    std::size_t next = 0;
    for (std::size_t place = 0; place < 8; ++place) {
      if ((bits >> place & 1) != 0) {
        tables.packing[bits][next++] = static_cast<std::uint8_t>(place);
      }
    }
    for (; next < 8; ++next) {
      tables.packing[bits][next] = 0x80;
    }
  }
  return tables;
}

constexpr avx2_tables tables = make_avx2_tables();

// The lookup tells the three kinds apart only if every kept value is below
// 0x80 (vpshufb gives 0 above) and every single's code lies above the slots.
static_assert([] {
  for (std::size_t value = 0; value < substitution_table.size(); ++value) {
    const substitution_entry& entry = substitution_table[value];
    if ((entry.kind != entry_kind::dropped && value >= 0x80) ||
        (entry.kind == entry_kind::single && entry.code < slot_count)) {
      return false;
    }
  }
  return true;
}());

__m256i broadcast(const std::uint8_t* sixteen) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(sixteen)));
}

struct lookup_rows {
  __m256i rows[8];

  lookup_rows() {
    for (std::size_t row = 0; row < 8; ++row) {
      rows[row] = broadcast(tables.found.data() + 16 * row);
    }
  }

  // vpshufb takes the low four bits of each byte (and gives 0 where the top
  // bit is set); bits 4, 5 and 6, moved to the top, choose among the rows.
  __m256i find(__m256i v) const {
    const __m256i bit4 = _mm256_slli_epi16(v, 3);
    const __m256i bit5 = _mm256_slli_epi16(v, 2);
    const __m256i bit6 = _mm256_slli_epi16(v, 1);
    __m256i pairs[4];
    for (std::size_t pair = 0; pair < 4; ++pair) {
      pairs[pair] = _mm256_blendv_epi8(_mm256_shuffle_epi8(rows[2 * pair], v),
                                       _mm256_shuffle_epi8(rows[2 * pair + 1], v), bit4);
    }
    const __m256i low = _mm256_blendv_epi8(pairs[0], pairs[1], bit5);
    const __m256i high = _mm256_blendv_epi8(pairs[2], pairs[3], bit5);
    return _mm256_blendv_epi8(low, high, bit6);
  }
};

// Minus the number of equal bytes before each byte in its lane.
template <int... Shift>
__m256i minus_equals_before(__m256i v, std::integer_sequence<int, Shift...> /*shifts*/) {
  __m256i minus = _mm256_setzero_si256();
  ((minus = _mm256_add_epi8(minus, _mm256_cmpeq_epi8(v, _mm256_bslli_epi128(v, Shift + 1)))), ...);
  return minus;
}

// By slot: minus the number of bytes of each lane that hold it.
template <int... Turn>
__m256i minus_slot_counts(__m256i slots, __m256i slot_numbers,
                          std::integer_sequence<int, Turn...> /*turns*/) {
  __m256i minus = _mm256_cmpeq_epi8(slots, slot_numbers);
  ((minus = _mm256_add_epi8(
        minus, _mm256_cmpeq_epi8(_mm256_alignr_epi8(slots, slots, Turn + 1), slot_numbers))),
   ...);
  return minus;
}

// A group's size, and 2, 4 and 8 times it, in each byte.
struct size_multiples {
  __m256i times[4];
};

// x less as many sizes as fit: x must be below 2^Steps sizes. Subtracting
// where it does not fit wraps to a larger byte, which the minimum drops.
template <std::size_t Steps>
__m256i wrap(__m256i x, const size_multiples& sizes) {
  for (std::size_t times = Steps; times-- > 0;) {
    x = _mm256_min_epu8(x, _mm256_sub_epi8(x, sizes.times[times]));
  }
  return x;
}

// Writes the kept bytes of 16 codes in order; returns the end.
std::uint8_t* pack_lane(__m128i codes, std::uint32_t kept, std::uint8_t* out) {
  const std::uint32_t low = kept & 0xFF;
  const std::uint32_t high = kept >> 8 & 0xFF;
  const __m128i order = _mm_add_epi8(
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&tables.packing[low])),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&tables.packing[high]))),
      _mm_set_epi64x(0x0808080808080808, 0));
  const __m128i packed = _mm_shuffle_epi8(codes, order);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
  out += __builtin_popcount(low);
  _mm_storeh_pd(reinterpret_cast<double*>(out), _mm_castsi128_pd(packed));
  return out + __builtin_popcount(high);
}

}  // namespace

// Every block's codes are written 8 at a time where the output has reached,
// which is never past the input taken, so nothing lands past out + n.
std::size_t code_avx2(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                      group_counters& counters, const common::key_addends& key,
                      std::uint64_t place) {
  alignas(16) std::array<std::uint8_t, slot_count> by_slot{};
  for (std::size_t g = 0; g < group_count; ++g) {
    by_slot[1 + g] = static_cast<std::uint8_t>(counters[g]);
  }
  // Both lanes hold every group's counter at the start of the block.
  __m256i block_counters = broadcast(by_slot.data());

  const lookup_rows lookup;
  const __m256i first_codes = broadcast(tables.first_codes.data());
  size_multiples slot_sizes;
  for (std::size_t times = 0; times < 4; ++times) {
    slot_sizes.times[times] = broadcast(tables.sizes_times[times].data());
  }
  const __m256i slot_numbers =
      _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7,
                       8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i last_slot = _mm256_set1_epi8(slot_count - 1);
  const __m256i zero = _mm256_setzero_si256();
  constexpr auto fifteen = std::make_integer_sequence<int, 15>();

  addend_cursor addends(key, place, block);
  std::uint8_t* written = out;
  const std::size_t whole = n / block * block;
  for (std::size_t at = 0; at < whole; at += block) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at));
    const __m256i found = lookup.find(v);

    // The second lane starts where the first leaves every counter.
    const __m256i counts = _mm256_sub_epi8(zero, minus_slot_counts(found, slot_numbers, fifteen));
    const __m256i lane_counters =
        wrap<3>(_mm256_add_epi8(block_counters, _mm256_permute2x128_si256(counts, counts, 0x08)),
                slot_sizes);
    block_counters =
        wrap<4>(_mm256_add_epi8(block_counters,
                                _mm256_add_epi8(_mm256_permute2x128_si256(counts, counts, 0x00),
                                                _mm256_permute2x128_si256(counts, counts, 0x11))),
                slot_sizes);

    // A group character's turn: its counter plus the equal bytes before it,
    // below 21 and so below 8 of its group's sizes.
    size_multiples byte_sizes;
    byte_sizes.times[0] = _mm256_shuffle_epi8(slot_sizes.times[0], found);
    byte_sizes.times[1] = _mm256_add_epi8(byte_sizes.times[0], byte_sizes.times[0]);
    byte_sizes.times[2] = _mm256_add_epi8(byte_sizes.times[1], byte_sizes.times[1]);
    const __m256i turn = wrap<3>(
        _mm256_sub_epi8(_mm256_shuffle_epi8(lane_counters, found), minus_equals_before(v, fifteen)),
        byte_sizes);
    const __m256i group_codes = _mm256_add_epi8(_mm256_shuffle_epi8(first_codes, found), turn);
    const __m256i in_groups = _mm256_cmpeq_epi8(_mm256_min_epu8(found, last_slot), found);
    const __m256i codes =
        _mm256_add_epi8(_mm256_blendv_epi8(found, group_codes, in_groups),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(addends.next(block))));

    const auto kept =
        ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(found, zero)));
    written = pack_lane(_mm256_castsi256_si128(codes), kept & 0xFFFF, written);
    written = pack_lane(_mm256_extracti128_si256(codes, 1), kept >> 16, written);
  }

  _mm_store_si128(reinterpret_cast<__m128i*>(by_slot.data()),
                  _mm256_castsi256_si128(block_counters));
  for (std::size_t g = 0; g < group_count; ++g) {
    counters[g] = by_slot[1 + g];
  }
  const auto coded = static_cast<std::size_t>(written - out);
  return coded + code_scalar(in + whole, n - whole, written, counters, key, place + whole);
}

}  // namespace homosub
