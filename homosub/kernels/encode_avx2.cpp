// The AVX2 kernel, 32 bytes at a time without a branch on the bytes, in
// stages over each 4 KiB of input:
// - the kept bytes are packed to the front with their key addends (vpshufb
//   orders from a table, 8 bytes at a time), so random input, half dropped,
//   is coded in half as many blocks; a stage of text that keeps every byte,
//   after one that did too, is coded where it stands;
// - each block of kept bytes is looked up in a table of 128 values (vpshufb on
//   the low half of each byte, blends on its high bits): a single's code, or
//   a group character's slot. Where group characters are few (random input),
//   the singles' codes are written and the slots packed away, so the group
//   turns run only on the group characters; where they are most of the bytes
//   (text), the blocks go to the group turns whole;
// - a group character's code follows from its group's counter plus the
//   number of equal slots before it in its 16-byte lane, found by comparing
//   the lane with itself turned by 1 to 15 bytes; the counters move on by
//   each lane's count of every slot, found by comparing the lane turned by 0
//   to 15 bytes with the slot numbers. All fifteen groups cost the same two
//   sets of compares, however many of them a block holds, and the compares
//   of a stage's blocks run before any of its codes, as they do not wait on
//   the counters;
// - packed group codes are spread back into place (vpshufb orders again).
#include <immintrin.h>

#include <utility>

#include "common/kernel_array.hpp"
#include "homosub/kernels/kernels.hpp"
#include "homosub/kernels/slots_avx2.hpp"

namespace homosub::avx2 {
namespace {

struct avx2_tables {
  // By input value below 0x80: a single's code or a group character's slot
  // (0 for a dropped value, which never gets here); in eight rows of 16 by the value's high bits.
  alignas(16) common::kernel_array<std::uint8_t, 128> found{};
  // By slot: the group's lowest code (its sizes are in slot_table).
  alignas(16) common::kernel_array<std::uint8_t, slot_count> first_codes{};
  // By the kept bits of 8 bytes: their places in order (then 0x80, which
  // vpshufb turns into 0).
  alignas(8) common::kernel_array<common::kernel_array<std::uint8_t, 8>, 256> packing{};
  // By the group characters among 8 bytes: for each of them its place among
  // their codes (and 0x80, which vpshufb turns into 0, for the others).
  alignas(8) common::kernel_array<common::kernel_array<std::uint8_t, 8>, 256> expanding{};
  // By the number of bytes the first half keeps: the order that moves the
  // second half's (at 8 to 15) up behind them.
  alignas(16) common::kernel_array<common::kernel_array<std::uint8_t, 16>, 9> joining{};
};

constexpr avx2_tables make_avx2_tables() {
  avx2_tables tables;
  for (std::size_t value = 0; value < tables.found.size(); ++value) {
    if (substitution_table[value].kind == entry_kind::single) {
      tables.found[value] = substitution_table[value].code;
    }
  }
  for (std::size_t slot = 1; slot < slot_count; ++slot) {
    const std::uint8_t character = group_characters[slot - 1];
    tables.found[character] = static_cast<std::uint8_t>(slot);
    tables.first_codes[slot] = substitution_table[character].first_code;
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
  for (std::size_t bits = 0; bits < tables.expanding.size(); ++bits) {
    std::uint8_t next = 0;
    for (std::size_t place = 0; place < 8; ++place) {
      tables.expanding[bits][place] = (bits >> place & 1) != 0 ? next++ : 0x80;
    }
  }
  for (std::size_t first = 0; first < tables.joining.size(); ++first) {
    for (std::size_t place = 0; place < 16; ++place) {
      tables.joining[first][place] =
          static_cast<std::uint8_t>(place < first       ? place
                                    : place < first + 8 ? 8 + place - first
                                                        : 0x80);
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

struct lookup_rows {
  __m256i rows[8];

  lookup_rows() {
    for (std::size_t row = 0; row < 8; ++row) {
      rows[row] = broadcast(tables.found.data() + 16 * row);
    }
  }

  // vpshufb takes the low four bits of each byte (and gives 0 where the top
  // bit is set); bits 6, 5 and 4, moved to the top by doubling the byte
  // (adds, which leave the shuffle ports to the shuffles), choose the row.
  [[gnu::always_inline]] __m256i find(__m256i v) const {
    const __m256i bit6 = _mm256_add_epi8(v, v);
    const __m256i bit5 = _mm256_add_epi8(bit6, bit6);
    const __m256i bit4 = _mm256_add_epi8(bit5, bit5);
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

// Input bytes whose kept bytes are gathered before they are coded.
constexpr std::size_t stage_span = 4096;
constexpr std::size_t most_blocks = (stage_span + block) / block;

// The coder of whole blocks of group characters, with the group counters (by
// slot, in both lanes) at the start of the next block.
class group_coder {
 public:
  explicit group_coder(const group_counters& counters) {
    alignas(16) common::kernel_array<std::uint8_t, slot_count> by_slot{};
    for (std::size_t g = 0; g < group_count; ++g) {
      by_slot[1 + g] = static_cast<std::uint8_t>(counters[g]);
    }
    counters_ = broadcast(by_slot.data());
    first_codes_ = broadcast(tables.first_codes.data());
    for (std::size_t times = 0; times < 4; ++times) {
      slot_sizes_.times[times] = broadcast(slot_table.sizes_times[times].data());
    }
  }

  void save(group_counters& counters) const {
    alignas(16) common::kernel_array<std::uint8_t, slot_count> by_slot;
    _mm_store_si128(reinterpret_cast<__m128i*>(by_slot.data()), _mm256_castsi256_si128(counters_));
    for (std::size_t g = 0; g < group_count; ++g) {
      counters[g] = by_slot[1 + g];
    }
  }

  // The codes of 32 group characters, given by their slots (or slot 0, the
  // filling or a single, which moves no group's counter). Equal characters
  // are equal slots, so the slots are compared with themselves and with the
  // slot numbers.
  //
  // The counts of a stage's blocks come first, in a pass of their own, as
  // they do not wait on the counters: so the blocks' counts overlap, and only
  // the short step from counters to codes waits on the block before.
  void count(const std::uint8_t* slots, std::size_t blocks) {
    for (std::size_t b = 0; b < blocks; ++b) {
      counted_[b] =
          compare_all_turns(_mm256_load_si256(reinterpret_cast<const __m256i*>(slots + b * block)));
    }
  }

  // The codes of block b of those counted.
  [[gnu::always_inline]] __m256i code(__m256i slots, std::size_t b) {
    // The second lane starts where the first leaves every counter: its
    // counts go into the second lane's counters, and both lanes' counts into
    // the next block's (below 5 + 32, and so below 16 sizes).
    const minus_counts& counted = counted_[b];
    const __m256i minus_counts = counted.by_slot;
    const __m256i lane_counters =
        _mm256_sub_epi8(counters_, _mm256_permute2x128_si256(minus_counts, minus_counts, 0x08));
    // The block's counts are brought below the sizes before they meet the
    // counters, so that the counters, which each block waits on, take one
    // step of the wrap.
    const __m256i block_counts = _mm256_sub_epi8(
        _mm256_setzero_si256(),
        _mm256_add_epi8(minus_counts, _mm256_permute2x128_si256(minus_counts, minus_counts, 0x01)));
    counters_ =
        wrap<1>(_mm256_add_epi8(counters_, wrap<4>(block_counts, slot_sizes_)), slot_sizes_);

    // A group character's turn: its lane's counter plus the equal bytes
    // before it, below 5 + 16 + 15 and so below 16 of its group's sizes.
    size_multiples sizes;
    sizes.times[0] = _mm256_shuffle_epi8(slot_sizes_.times[0], slots);
    for (std::size_t times = 1; times < 4; ++times) {
      sizes.times[times] = _mm256_add_epi8(sizes.times[times - 1], sizes.times[times - 1]);
    }
    const __m256i turn =
        wrap<4>(_mm256_sub_epi8(_mm256_shuffle_epi8(lane_counters, slots), counted.before), sizes);
    return _mm256_add_epi8(_mm256_shuffle_epi8(first_codes_, slots), turn);
  }

 private:
  common::kernel_array<minus_counts, most_blocks> counted_;
  __m256i counters_;
  __m256i first_codes_;
  size_multiples slot_sizes_;
};

// The order that packs the bytes of 16 whose bits are set to the front: each
// half's by its row of the packing table, then the second half's moved up
// behind the first's.
[[gnu::always_inline]] inline __m128i packing_order(std::uint32_t bits) {
  const std::uint32_t low = bits & 0xFF;
  const std::uint32_t high = bits >> 8 & 0xFF;
  const __m128i halves = _mm_add_epi8(
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&tables.packing[low])),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&tables.packing[high]))),
      _mm_set_epi64x(0x0808080808080808, 0));
  return _mm_shuffle_epi8(halves,
                          _mm_load_si128(reinterpret_cast<const __m128i*>(
                              &tables.joining[static_cast<std::size_t>(__builtin_popcount(low))])));
}

// The order that spreads packed bytes out to the places of 16 whose bits are
// set, the others taking 0 (their order has its top bit set).
[[gnu::always_inline]] inline __m128i expanding_order(std::uint32_t bits) {
  const std::uint32_t low = bits & 0xFF;
  const std::uint32_t high = bits >> 8 & 0xFF;
  const auto first_half = static_cast<long long>(__builtin_popcount(low));
  return _mm_add_epi8(
      _mm_unpacklo_epi64(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&tables.expanding[low])),
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&tables.expanding[high]))),
      _mm_set_epi64x(first_half * 0x0101010101010101, 0));
}

// 0xFF at the bytes of 32 that are kept, 0 at the dropped ones.
[[gnu::always_inline]] inline __m256i kept_ones(__m256i v) {
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i folded = _mm256_min_epu8(
      v, _mm256_adds_epu8(_mm256_xor_si256(_mm256_sub_epi8(v, one), _mm256_set1_epi8(0x20)), one));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(folded, _mm256_set1_epi8(last_kept_folded)), folded);
}

// Blocks that go through the group turns whole take their passes in runs of
// this many, so that a run's input, output and what the passes keep between
// them stay in the first-level cache.
constexpr std::size_t whole_blocks = 32;

// The codes of whole blocks of kept bytes, in passes. Where group characters
// are few (an eighth of random kept bytes), the costly group turns run only
// on them: each block's singles are coded and written and its group
// characters packed away; the packed ones are coded a block at a time; and
// their codes are spread back into place. Where they are many (about two
// thirds of text), the packing costs more than it saves, and every block
// goes through the turns, its singles as slot 0.
class kept_block_coder {
 public:
  explicit kept_block_coder(const group_counters& counters) : groups_(counters) {}

  void save(group_counters& counters) const { groups_.save(counters); }

  // Packing pays where group characters are few: in text, where they are
  // most of the bytes, the blocks go to the group turns whole. The choice
  // follows the last blocks' share of group characters; both ways give the
  // same codes.
  void code(const std::uint8_t* values, const std::uint8_t* addends, std::size_t blocks,
            std::uint8_t* out) {
    if (dense_) {
      for (std::size_t b = 0; b < blocks; b += whole_blocks) {
        const std::size_t n = common::least(whole_blocks, blocks - b);
        find_all(values + b * block, n);
        code_whole(addends + b * block, n, out + b * block);
      }
    } else {
      follow(code_packed(values, addends, blocks, out), blocks);
    }
  }

  // Codes input bytes where they stand, a run of whole blocks at a time,
  // while the blocks go whole and each run keeps every byte; returns the
  // number of blocks it coded.
  std::size_t code_in_place(const std::uint8_t* in, const std::uint8_t* addends, std::size_t blocks,
                            std::uint8_t* out) {
    std::size_t b = 0;
    for (; dense_ && blocks - b >= whole_blocks && find_all(in + b * block, whole_blocks);
         b += whole_blocks) {
      code_whole(addends + b * block, whole_blocks, out + b * block);
    }
    return b;
  }

 private:
  // The share of group characters from which whole blocks are cheaper.
  struct share {
    std::size_t numerator;
    std::size_t denominator;
  };
  static constexpr share dense_share{3, 8};

  void follow(std::size_t group_bytes, std::size_t blocks) {
    dense_ = group_bytes * dense_share.denominator >= blocks * block * dense_share.numerator;
  }

  // Looks every block up, keeping the lookup's results and the group
  // characters' slots (the singles as slot 0, which is no group's) for the
  // group turns: the lookup and the turns each need most of the registers,
  // so each has a pass of its own. Says whether every byte was kept.
  bool find_all(const std::uint8_t* values, std::size_t blocks) {
    __m256i kept = _mm256_set1_epi8(-1);
    for (std::size_t b = 0; b < blocks; ++b) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + b * block));
      kept = _mm256_and_si256(kept, kept_ones(v));
      const __m256i found = lookup_.find(v);
      _mm256_store_si256(reinterpret_cast<__m256i*>(slots_.data() + b * block), found);
      _mm256_store_si256(reinterpret_cast<__m256i*>(codes_.data() + b * block),
                         _mm256_and_si256(found, in_groups(found)));
    }
    return _mm256_movemask_epi8(kept) == -1;
  }

  // Each block found through the group turns.
  void code_whole(const std::uint8_t* addends, std::size_t blocks, std::uint8_t* out) {
    groups_.count(codes_.data(), blocks);
    std::size_t group_bytes = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
      const __m256i found =
          _mm256_load_si256(reinterpret_cast<const __m256i*>(slots_.data() + b * block));
      const __m256i is_group = in_groups(found);
      group_bytes += static_cast<std::size_t>(
          __builtin_popcount(static_cast<std::uint32_t>(_mm256_movemask_epi8(is_group))));
      const __m256i codes = groups_.code(_mm256_and_si256(found, is_group), b);
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(out + b * block),
          _mm256_add_epi8(
              _mm256_blendv_epi8(found, codes, is_group),
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(addends + b * block))));
    }
    follow(group_bytes, blocks);
  }

  // Where the lookup found a group character's slot rather than a code.
  static __m256i in_groups(__m256i found) {
    return _mm256_cmpeq_epi8(_mm256_min_epu8(found, _mm256_set1_epi8(slot_count - 1)), found);
  }

  // The singles coded and written, the group characters packed, coded a
  // block at a time and spread back; returns the number of group characters.
  std::size_t code_packed(const std::uint8_t* values, const std::uint8_t* addends,
                          std::size_t blocks, std::uint8_t* out) {
    std::size_t packed = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + b * block));
      const __m256i found = lookup_.find(v);
      const __m256i in_groups =
          _mm256_cmpeq_epi8(_mm256_min_epu8(found, _mm256_set1_epi8(slot_count - 1)), found);
      const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(in_groups));
      in_groups_[b] = bits;
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(out + b * block),
          _mm256_add_epi8(
              found, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(addends + b * block))));
      packed = pack(_mm256_castsi256_si128(found), bits & 0xFFFF, packed);
      packed = pack(_mm256_extracti128_si256(found, 1), bits >> 16, packed);
    }

    // Zeros, the slot that is no group's, fill up the last block.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(slots_.data() + packed), _mm256_setzero_si256());
    // The few blocks that random input packs are counted and coded one at a
    // time: a pass of counts first gains them nothing.
    for (std::size_t at = 0; at < packed; at += block) {
      groups_.count(slots_.data() + at, 1);
      _mm256_store_si256(
          reinterpret_cast<__m256i*>(codes_.data() + at),
          groups_.code(_mm256_load_si256(reinterpret_cast<const __m256i*>(slots_.data() + at)), 0));
    }

    std::size_t taken = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::uint32_t bits = in_groups_[b];
      const __m128i first_order = expanding_order(bits & 0xFFFF);
      const __m128i first = _mm_shuffle_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes_.data() + taken)), first_order);
      taken += static_cast<std::size_t>(__builtin_popcount(bits & 0xFFFF));
      const __m128i second_order = expanding_order(bits >> 16);
      const __m128i second = _mm_shuffle_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes_.data() + taken)), second_order);
      taken += static_cast<std::size_t>(__builtin_popcount(bits >> 16));
      std::uint8_t* const at = out + b * block;
      const __m256i mixed = _mm256_add_epi8(
          _mm256_set_m128i(second, first),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(addends + b * block)));
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(at),
          _mm256_blendv_epi8(mixed, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                             _mm256_set_m128i(second_order, first_order)));
    }
    return packed;
  }

  [[gnu::always_inline]] std::size_t pack(__m128i v, std::uint32_t bits, std::size_t end) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slots_.data() + end),
                     _mm_shuffle_epi8(v, packing_order(bits)));
    return end + static_cast<std::size_t>(__builtin_popcount(bits));
  }

  lookup_rows lookup_;
  group_coder groups_;
  bool dense_ = false;
  common::kernel_array<std::uint32_t, most_blocks> in_groups_;
  alignas(32) common::kernel_array<std::uint8_t, most_blocks * block + 2 * block> slots_;
  alignas(32) common::kernel_array<std::uint8_t, most_blocks * block + 2 * block> codes_;
};

// The longest period of a key's addends.
constexpr std::size_t longest_key_period =
    common::key_string::max_length * common::key_addends::max_pattern;

// The key addends in a row of a stage and a block from any offset below the
// period, so that a stage coded in place reads its addends in one piece;
// laid out when first asked for, as random input never is.
class long_key_row {
 public:
  explicit long_key_row(const key_row& key) : key_(key) {}

  const std::uint8_t* at(std::uint64_t place) {
    if (!laid_out_) {
      lay_out();
    }
    return addends_.data() + static_cast<std::size_t>(place % key_.period);
  }

 private:
  void lay_out() {
    // The key's row can be read for max_stretch entries from its start.
    const std::size_t piece = common::key_addends::max_stretch / key_.period * key_.period;
    for (std::size_t at = 0; at < addends_.size(); at += piece) {
      const std::size_t n = common::least(piece, addends_.size() - at);
      for (std::size_t i = 0; i < n; ++i) {
        addends_[at + i] = key_.addends[i];
      }
    }
    laid_out_ = true;
  }

  key_row key_;
  bool laid_out_ = false;
  alignas(32) common::kernel_array<std::uint8_t, stage_span + block + longest_key_period> addends_;
};

// The kept bytes of up to stage_span input bytes, each beside the key addend
// of its input offset, gathered to the front.
struct kept_bytes {
  alignas(32) common::kernel_array<std::uint8_t, stage_span + block> values;
  alignas(32) common::kernel_array<std::uint8_t, stage_span + block> addends;
  std::size_t size = 0;

  // Puts the kept ones of 16 bytes and their addends at `end`; returns the
  // new end. The end is handed on, not kept in `size`, which the byte stores
  // might change as far as the compiler knows.
  [[gnu::always_inline]] std::size_t pack_lane(__m128i v, __m128i a, std::uint32_t kept,
                                               std::size_t end) {
    const __m128i order = packing_order(kept);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values.data() + end), _mm_shuffle_epi8(v, order));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(addends.data() + end), _mm_shuffle_epi8(a, order));
    return end + static_cast<std::size_t>(__builtin_popcount(kept));
  }

  // Puts the kept ones of 32 bytes and their addends at `end`; returns the
  // new end. Text keeps whole blocks, which need no packing.
  [[gnu::always_inline]] std::size_t gather(__m256i v, __m256i a, std::size_t end) {
    const auto kept = static_cast<std::uint32_t>(_mm256_movemask_epi8(kept_ones(v)));
    if (kept == 0xFFFFFFFF) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(values.data() + end), v);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(addends.data() + end), a);
      return end + block;
    }
    end = pack_lane(_mm256_castsi256_si128(v), _mm256_castsi256_si128(a), kept & 0xFFFF, end);
    return pack_lane(_mm256_extracti128_si256(v, 1), _mm256_extracti128_si256(a, 1), kept >> 16,
                     end);
  }

  // Codes and writes every whole block gathered; the rest, fewer than 32,
  // moves to the front to wait for more.
  std::uint8_t* write_whole_blocks(kept_block_coder& coder, std::uint8_t* out) {
    const std::size_t whole = size / block * block;
    coder.code(values.data(), addends.data(), whole / block, out);
    for (std::size_t i = whole; i < size; ++i) {
      values[i - whole] = values[i];
      addends[i - whole] = addends[i];
    }
    size -= whole;
    return out + whole;
  }

  // Codes the rest as one block filled up with zeros, a single that moves no
  // counter, and writes only the rest.
  std::uint8_t* write_rest(kept_block_coder& coder, std::uint8_t* out) {
    for (std::size_t i = size; i < block; ++i) {
      values[i] = 0;
    }
    common::kernel_array<std::uint8_t, block> codes;
    coder.code(values.data(), addends.data(), 1, codes.data());
    for (std::size_t i = 0; i < size; ++i) {
      out[i] = codes[i];
    }
    return out + size;
  }
};

}  // namespace

// Two stages over each stretch of the input: the kept bytes are gathered
// with their key addends first, so that random input, of which about half is
// dropped, is coded in half as many blocks; then every 32 gathered bytes are
// coded and written whole. At most as many bytes are written as were taken,
// so nothing lands past out + n. The last bytes of the span, fewer than a
// block, are left.
coded_span encode(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                  group_counters& counters, const key_row& key, std::uint64_t place) {
  kept_block_coder coder(counters);
  kept_bytes kept;
  addend_cursor addends(key, place, block);
  std::uint8_t* written = out;
  const std::size_t whole = n / block * block;
  long_key_row long_row(key);
  bool kept_all = true;
  for (std::size_t at = 0; at < whole;) {
    const std::size_t stretch_end = at + common::least(stage_span, whole - at);
    // Text that keeps every byte is coded where it stands, as long as it
    // does, when the last stage kept every byte too.
    if (kept.size == 0 && stretch_end - at == stage_span && kept_all) {
      const std::size_t blocks =
          coder.code_in_place(in + at, long_row.at(place + at), stage_span / block, written);
      for (std::size_t b = 0; b < blocks; ++b) {
        addends.next(block);
      }
      written += blocks * block;
      at += blocks * block;
      if (at == stretch_end) {
        continue;
      }
    }
    const std::size_t gathered_from = at;
    std::size_t end = kept.size;
    for (; at < stretch_end; at += block) {
      // The next stretch, while this one is coded.
      _mm_prefetch(reinterpret_cast<const char*>(in + common::least(at + stage_span, n - 1)),
                   _MM_HINT_T0);
      end = kept.gather(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(addends.next(block))),
                        end);
    }
    kept_all = end - kept.size == stretch_end - gathered_from;
    kept.size = end;
    written = kept.write_whole_blocks(coder, written);
  }
  if (kept.size > 0) {
    written = kept.write_rest(coder, written);
  }
  coder.save(counters);
  return {whole, static_cast<std::size_t>(written - out)};
}

}  // namespace homosub::avx2
