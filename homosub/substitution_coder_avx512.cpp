// The vector loop of substitution_coder, for CPUs with AVX-512 VBMI2; built
// for any x86-64 target and only called after a runtime CPU check.
#include "homosub/substitution_coder.hpp"

#include "common/cpu_features.hpp"

#if QUV_X86_PATHS

#include <immintrin.h>

namespace homosub {
namespace {

constexpr std::size_t block = 64;
// A counter below 6 plus up to 64 occurrences in one block.
constexpr std::size_t lane_length = 72;

struct group_lane {
  std::uint8_t value = 0;
  std::uint8_t first_code = 0;
  // codes[k]: the group's code k occurrences past counter 0; a block with
  // counter c expands codes[c], codes[c + 1], ... over its occurrences.
  std::array<std::uint8_t, lane_length> codes{};
  // wrap[k]: k modulo the group size, the counter after k more occurrences.
  std::array<std::uint8_t, lane_length> wrap{};
};

struct block_tables {
  // By input value below 0x80: the code of a single, 0 for the rest so that
  // the groups' codes can be ORed in.
  alignas(64) std::array<std::uint8_t, 128> singles{};
  std::array<group_lane, group_count> groups{};
};

constexpr block_tables make_block_tables() {
  block_tables tables;
  for (std::size_t value = 0; value < substitution_table.size(); ++value) {
    const substitution_entry& entry = substitution_table[value];
    if (entry.kind == entry_kind::single) {
      tables.singles[value] = entry.code;
    } else if (entry.kind == entry_kind::group) {
      group_lane& lane = tables.groups[static_cast<std::size_t>(entry.counter)];
      lane.value = static_cast<std::uint8_t>(value);
      lane.first_code = entry.first_code;
      for (std::size_t k = 0; k < lane_length; ++k) {
        const auto turn = static_cast<std::int32_t>(k) % entry.group_size;
        lane.codes[k] = static_cast<std::uint8_t>(entry.first_code + turn);
        lane.wrap[k] = static_cast<std::uint8_t>(turn);
      }
    }
  }
  return tables;
}

constexpr block_tables tables = make_block_tables();

// The loop finds kept bytes by range and looks singles up below 0x80 only.
static_assert([] {
  for (std::size_t value = 0; value < substitution_table.size(); ++value) {
    const bool in_range = value <= 0x5A || (value >= 'a' && value <= 'z');
    if ((substitution_table[value].kind != entry_kind::dropped) != in_range) {
      return false;
    }
  }
  return true;
}());

#define HOMOSUB_BLOCK_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")))

// The codes of one group's occurrences in the block, 0 elsewhere; moves its
// counter on past them.
HOMOSUB_BLOCK_TARGET inline __m512i group_codes(__m512i v, __m512i value, const group_lane& lane,
                                                std::uint32_t& counter) {
  const __mmask64 found = _mm512_cmpeq_epi8_mask(v, value);
  const __m512i run = _mm512_loadu_si512(lane.codes.data() + counter);
  counter = lane.wrap[counter + static_cast<std::uint32_t>(__builtin_popcountll(found))];
  return _mm512_maskz_expand_epi8(found, run);
}

HOMOSUB_BLOCK_TARGET inline __m512i either(__m512i a, __m512i b, __m512i c) {
  return _mm512_ternarylogic_epi32(a, b, c, 0xFE);
}

}  // namespace

// Per block: singles by a 128-byte lookup, each group's codes expanded over
// its occurrences from its counter on, the key addends of the block's phase
// added, and the kept bytes compressed to the front of one 64-byte store.
// The store may run past the kept bytes but never past out + in.size(),
// since the blocks before block k wrote at most 64 * k bytes.
HOMOSUB_BLOCK_TARGET std::size_t substitution_coder::code_blocks(std::span<const std::uint8_t> in,
                                                                 std::uint8_t* out) {
  std::array<std::uint32_t, group_count> counters{};
  __m512i values[group_count];
  for (std::size_t g = 0; g < group_count; ++g) {
    const group_lane& lane = tables.groups[g];
    counters[g] = static_cast<std::uint32_t>((current_[lane.value] & 0xFF) - lane.first_code);
    values[g] = _mm512_set1_epi8(static_cast<char>(lane.value));
  }
  const __m512i singles_low = _mm512_load_si512(tables.singles.data());
  const __m512i singles_high = _mm512_load_si512(tables.singles.data() + block);
  const __m512i last_upper = _mm512_set1_epi8(0x5A);
  const __m512i lower_a = _mm512_set1_epi8('a');
  const __m512i letters = _mm512_set1_epi8(25);

  std::uint8_t* written = out;
  std::int32_t index = addend_index_;
  for (std::size_t at = 0; at < in.size(); at += block) {
    const __m512i v = _mm512_loadu_si512(in.data() + at);
    const __mmask64 kept =
        _kor_mask64(_mm512_cmple_epu8_mask(v, last_upper),
                    _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, lower_a), letters));
    // Values of 0x80 and up index the low half again; they are all dropped.
    const __m512i singles = _mm512_permutex2var_epi8(singles_low, v, singles_high);
    __m512i grouped[group_count];
    for (std::size_t g = 0; g < group_count; ++g) {
      grouped[g] = group_codes(v, values[g], tables.groups[g], counters[g]);
    }
    // The codes land on disjoint bytes: a tree of ORs keeps the chain short.
    const __m512i codes =
        _mm512_or_si512(either(either(grouped[0], grouped[1], grouped[2]),
                               either(grouped[3], grouped[4], grouped[5]),
                               either(grouped[6], grouped[7], grouped[8])),
                        either(either(grouped[9], grouped[10], grouped[11]),
                               either(grouped[12], grouped[13], grouped[14]), singles));
    const __m512i addends = _mm512_loadu_si512(addends_.data() + index);
    const __m512i mixed = _mm512_add_epi8(codes, addends);
    _mm512_storeu_si512(written, _mm512_maskz_compress_epi8(kept, mixed));
    written += __builtin_popcountll(kept);
    index += static_cast<std::int32_t>(block);
    if (index >= addend_count_) {
      index -= addend_count_;
    }
  }

  for (std::size_t g = 0; g < group_count; ++g) {
    const group_lane& lane = tables.groups[g];
    current_[lane.value] = static_cast<std::uint16_t>(0x100 | (lane.first_code + counters[g]));
  }
  addend_index_ = index;
  bytes_read_ += in.size();
  return static_cast<std::size_t>(written - out);
}

#undef HOMOSUB_BLOCK_TARGET

}  // namespace homosub

#endif
