// The bit packer. The program runs weave_coder with pack_path::fastest: the
// AVX-512 VBMI loop (weave_steps, 64 output bytes a step) where the processor
// has VBMI, else the BMI2 loop (deposit_groups) where pdep runs in hardware,
// else the plain loop. The plain loop (weave_groups and weave_one, which also
// write the edges of a span for the other two) is the reference: the tests
// hold every other path to its bytes and its state after each span.
#include "digitweave/bit_packer.hpp"

#include "common/cpu_features.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#if QUV_X86_PATHS
#include <immintrin.h>
#endif

namespace digitweave {

// The plain loop's variables, handed to the faster loops and back.
struct pack_cursor {
  const std::uint8_t* src;  // the next input byte to take
  std::uint8_t* dst;
  std::uint64_t bits;   // data bits held, from bit 63 down
  std::uint32_t count;  // how many of them
  std::int32_t index;   // digit_index mod the plain loop's period
  std::uint64_t taken;  // input bytes taken in all
};

namespace {

// compose_byte for every digit (row) and leading byte (column).
constexpr std::array<std::uint8_t, 10 * 256> composed_bytes = [] {
  std::array<std::uint8_t, 10 * 256> table{};
  for (std::int32_t digit = 0; digit < 10; ++digit) {
    for (std::int32_t lead = 0; lead < 256; ++lead) {
      table[static_cast<std::size_t>(digit * 256 + lead)] =
          compose_byte(static_cast<std::uint8_t>(lead), digit).value;
    }
  }
  return table;
}();

// digit_code by digit, as one table in memory: GCC builds digit_code's own
// table afresh on the stack at every call in a loop.
constexpr std::array<coded_digit, 10> codes_by_digit = [] {
  std::array<coded_digit, 10> codes{};
  for (std::int32_t digit = 0; digit < 10; ++digit) {
    codes[static_cast<std::size_t>(digit)] = digit_code(digit);
  }
  return codes;
}();

constexpr std::uint32_t data_width(std::int32_t digit) {
  return static_cast<std::uint32_t>(8 - codes_by_digit[static_cast<std::size_t>(digit)].length);
}

// The data bits that one pass over the digit stream takes.
std::uint64_t data_bits_of(std::span<const std::int32_t> digits) {
  std::uint64_t bits = 0;
  for (const std::int32_t digit : digits) {
    bits += data_width(digit);
  }
  return bits;
}

// Compilers make this one load and a byte swap.
std::uint64_t load_big_endian(const std::uint8_t* p) {
  return std::uint64_t{p[0]} << 56 | std::uint64_t{p[1]} << 48 | std::uint64_t{p[2]} << 40 |
         std::uint64_t{p[3]} << 32 | std::uint64_t{p[4]} << 24 | std::uint64_t{p[5]} << 16 |
         std::uint64_t{p[6]} << 8 | std::uint64_t{p[7]};
}

// The tweak of eight bytes at once: their adds of -5 (0xFB) and +5, by
// place, kept from carrying into the next byte.
std::uint64_t tweak_word(std::uint64_t word, std::uint64_t step) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t high = 0x8080808080808080ull;
  return ((word & low7) + (step & low7)) ^ ((word ^ step) & high);
}

std::uint8_t tweaked(std::uint8_t byte, std::uint64_t position) {
  tweak_byte(byte, static_cast<std::int64_t>(position));
  return byte;
}

// The tweak steps of eight bytes whose first is at an odd or an even place.
constexpr std::uint64_t tweak_steps[2] = {0x05FB05FB05FB05FBull, 0xFB05FB05FB05FB05ull};

#if QUV_X86_PATHS
// Leaves the cursor as the plain loop would at data bit `bit`, counted from
// the first bit of `base`, before which `taken` input bytes came: the byte
// taken in part keeps its last bits in the accumulator, at most 7.
void stand_at_bit(pack_cursor& cursor, const std::uint8_t* base, std::uint64_t taken,
                  std::uint64_t bit) {
  const std::uint64_t byte = bit >> 3;
  const auto part = static_cast<std::uint32_t>(bit & 7);
  cursor.src = base + byte;
  cursor.taken = taken + byte;
  cursor.bits = 0;
  cursor.count = 0;
  if (part != 0) {
    ++cursor.taken;
    cursor.bits = std::uint64_t{tweaked(*cursor.src++, cursor.taken)} << (56 + part);
    cursor.count = 8 - part;
  }
}

struct group_tables {
  const std::uint64_t* masks;
  const std::uint64_t* codes;
  const std::uint8_t* widths;
  std::int32_t period;
};

// Writes groups of 8 output bytes, each with one pdep of its data bits into
// their places, for as long as 8 input bytes remain past the group's first
// bit; then leaves the cursor as the plain loop would have, with at most 8
// bits held. The bits come from absolute offsets into the span, so that no
// group waits for the accumulator of the one before.
__attribute__((target("bmi2"))) void deposit_groups(pack_cursor& cursor,
                                                    const std::uint8_t* const end,
                                                    const group_tables& tables) {
  // Locals, so that the stores, which may alias anything, force no reloads.
  const std::uint8_t* const base = cursor.src;
  const std::uint64_t* const masks = tables.masks;
  const std::uint64_t* const codes = tables.codes;
  const std::uint8_t* const widths = tables.widths;
  const std::int32_t period = tables.period;
  const std::uint64_t first_place = cursor.taken + 1;
  std::uint8_t* dst = cursor.dst;
  std::int32_t index = cursor.index;

  // The first group takes the carried bits (at most 7) ahead of the span's.
  const std::uint64_t head =
      cursor.bits | tweak_word(load_big_endian(base), tweak_steps[first_place & 1]) >> cursor.count;
  std::uint32_t width = widths[index];
  std::uint64_t word = _pdep_u64(head >> (64 - width), masks[index]) | codes[index];
  word = __builtin_bswap64(word);
  std::memcpy(dst, &word, sizeof word);
  dst += 8;
  index += 8;
  if (index >= period) {
    index -= period;
  }
  // Input bits taken, from base's first bit; a group starts only below
  // `limit`, where 8 whole input bytes hold its bits.
  std::uint64_t at = width - cursor.count;
  const std::uint64_t limit = 8 * (static_cast<std::uint64_t>(end - base) - 7);

  // The input goes through in chunks, tweaked 16 bytes at a time into a
  // buffer first, so that the group loop only moves bits.
  constexpr std::uint64_t chunk = 4096;
  alignas(16) std::uint8_t tweaked_chunk[chunk];
  const __m128i even_first = _mm_set1_epi16(static_cast<short>(0xFB05));
  const __m128i odd_first = _mm_set1_epi16(0x05FB);
  while (at < limit) {
    const std::uint64_t start = at >> 3;
    const std::uint64_t size = std::min(chunk, static_cast<std::uint64_t>(end - base) - start);
    const std::uint8_t* const from = base + start;
    const __m128i steps = ((first_place + start) & 1) != 0 ? odd_first : even_first;
    std::uint64_t i = 0;
    for (; i + 16 <= size; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
      _mm_store_si128(reinterpret_cast<__m128i*>(tweaked_chunk + i), _mm_add_epi8(bytes, steps));
    }
    for (; i < size; ++i) {
      tweaked_chunk[i] = tweaked(from[i], first_place + start + i);
    }
    // Bits from the chunk's first byte; a group needs 8 bytes from its first.
    std::uint64_t bit = at & 7;
    const std::uint64_t chunk_limit = 8 * (size - 7);
    while (bit < chunk_limit) {
      // As many groups as surely fit (at most 56 bits each) before the end
      // of the chunk or of the period, so that the loop checks neither.
      const std::uint64_t fit = (chunk_limit - bit + 55) / 56;
      const auto groups_left = static_cast<std::uint64_t>((period - index + 7) / 8);
      const std::uint64_t groups = std::min(fit, groups_left);
      for (std::uint64_t g = 0; g < groups; ++g) {
        const std::uint64_t bits = load_big_endian(tweaked_chunk + (bit >> 3));
        width = widths[index];
        word = _pdep_u64(bits >> (64 - width - (bit & 7)), masks[index]) | codes[index];
        word = __builtin_bswap64(word);
        std::memcpy(dst, &word, sizeof word);
        dst += 8;
        bit += width;
        index += 8;
      }
      if (index >= period) {
        index -= period;
      }
    }
    at = 8 * start + bit;
  }

  stand_at_bit(cursor, base, cursor.taken, at);
  cursor.dst = dst;
  cursor.index = index;
}

// The data bits of a byte by its code length L, 1 to 4 (bit 7 and the
// 7 - L bits below the code), in each 16-byte lane for a byte shuffle.
constexpr std::array<std::uint8_t, 64> data_masks_by_length = [] {
  std::array<std::uint8_t, 64> masks{};
  for (std::size_t i = 0; i < masks.size(); ++i) {
    const std::size_t length = i % 16;
    if (length >= 1 && length <= 4) {
      masks[i] = static_cast<std::uint8_t>(0x80 | ((1u << (7 - length)) - 1));
    }
  }
  return masks;
}();

struct vector_tables {
  const std::uint8_t* sources;  // 64 a step
  const std::uint16_t* step_bits;
  const std::uint8_t* shifts;
  const std::uint8_t* codes;
  std::int32_t period;
};

// Where the steps stand: the next data bit, from the span's first bit; the
// number of the next output byte mod the tables' period; the output.
struct vector_run {
  std::uint64_t bit;
  std::int32_t place;
  std::uint8_t* dst;
};

// Writes 64 output bytes a step for as long as 64 input bytes remain from
// the byte that holds the step's first data bit (a step takes at most 57).
// Each step tweaks those bytes, gathers every output quadword's 8 source
// bytes in reverse order (so that its bits run from bit 63 down in file
// order), shifts the bits above and below each byte's code into place, and
// merges them with the codes. `first_place` is the file position of the
// span's first byte, counting from 1.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void weave_steps(
    vector_run& run, std::span<const std::uint8_t> in, std::uint64_t first_place,
    const vector_tables& tables) {
  // Locals, so that the stores, which may alias anything, force no reloads.
  const std::uint8_t* const data = in.data();
  const std::uint64_t size = in.size();
  const std::uint8_t* const sources = tables.sources;
  const std::uint16_t* const step_bits = tables.step_bits;
  const std::uint8_t* const shifts = tables.shifts;
  const std::uint8_t* const codes = tables.codes;
  const std::int32_t period = tables.period;
  // By the parity of byte 0's file position: at an even one +5, at an odd
  // one -5 (0xFB), alternating from there.
  const __m512i tweaks[2] = {_mm512_set1_epi16(static_cast<short>(0xFB05)),
                             _mm512_set1_epi16(0x05FB)};
  const __m512i top_bits = _mm512_set1_epi8(static_cast<char>(0x80));
  const __m512i length_bits = _mm512_set1_epi8(7);
  const __m512i data_masks = _mm512_loadu_si512(data_masks_by_length.data());
  // Every byte: the zero-masking forms, as the plain ones read an undefined
  // vector that GCC warns of.
  constexpr __mmask64 all = ~__mmask64{0};
  constexpr std::uint64_t prefetch_distance = 16384;
  std::uint64_t bit = run.bit;
  std::int32_t place = run.place;
  std::uint8_t* dst = run.dst;
  while ((bit >> 3) + 64 <= size) {
    const std::uint64_t at = bit >> 3;
    // The hardware prefetcher falls behind this loop when the input comes
    // from memory (measured: half the speed on 16 MiB), and so does a
    // prefetch only 4 KiB ahead (measured: 16 KiB ahead is 7 to 9 % faster);
    // a prefetch never faults, so it may reach past the span.
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(data) + at +
                                               prefetch_distance),
                 _MM_HINT_T0);
    const auto step = static_cast<std::size_t>(place >> 3);
    const __m512i bytes =
        _mm512_add_epi8(_mm512_loadu_si512(data + at), tweaks[(first_place + at) & 1]);
    const __m512i gathered =
        _mm512_maskz_permutexvar_epi8(all, _mm512_load_si512(sources + 64 * step), bytes);
    // The code table's low bits hold L (they fall on data bits, which the
    // merge takes from `below`): the bits below the code are shifted by L
    // more than the first one.
    const __m512i code = _mm512_loadu_si512(codes + place);
    const __m512i length = _mm512_and_si512(code, length_bits);
    const __m512i above_shifts = _mm512_loadu_si512(shifts + place);
    const __m512i above = _mm512_maskz_multishift_epi64_epi8(all, above_shifts, gathered);
    const __m512i below =
        _mm512_maskz_multishift_epi64_epi8(all, _mm512_add_epi8(above_shifts, length), gathered);
    // Bit 7 from `above`, the rest from `below`; then the code in its place.
    const __m512i data_bits = _mm512_ternarylogic_epi64(above, below, top_bits, 0xE4);
    const __m512i woven =
        _mm512_ternarylogic_epi64(data_bits, _mm512_shuffle_epi8(data_masks, length), code, 0xE2);
    _mm512_storeu_si512(dst, woven);
    dst += 64;
    bit += step_bits[step];
    place += 64;
    if (place >= period) {
      place -= period;
    }
  }
  run = {bit, place, dst};
}
#endif

// The path that `asked` gives on this processor.
pack_path chosen_path(pack_path asked) {
  if (asked != pack_path::fastest) {
    return weave_coder::path_runs(asked) ? asked : pack_path::plain;
  }
  if (weave_coder::path_runs(pack_path::vbmi)) {
    return pack_path::vbmi;
  }
  return weave_coder::path_runs(pack_path::pdep) ? pack_path::pdep : pack_path::plain;
}

}  // namespace

bool weave_coder::path_runs(pack_path path) {
  switch (path) {
    case pack_path::vbmi:
      return QUV_X86_PATHS != 0 &&
             common::worth_preferring(common::needs(common::instruction_set::avx512bw,
                                                    common::instruction_set::avx512vbmi));
    case pack_path::pdep:
      return QUV_X86_PATHS != 0 &&
             common::worth_preferring(common::needs(common::instruction_set::bmi2));
    case pack_path::fastest:
    case pack_path::plain:
      break;
  }
  return true;
}

weave_coder::weave_coder(std::span<const std::int32_t> digits, pack_path path)
    : path_(chosen_path(path)) {
  assert(!digits.empty() && digits.size() <= static_cast<std::size_t>(digit_count));
  const auto size = static_cast<std::int32_t>(digits.size());
  // A stream shorter than a group is repeated until it is at least that long.
  period_ = size * ((group + size - 1) / size);
  // Where each place's data bits start, from the first place's; a group's
  // masks and codes slide along by one byte a place.
  std::array<std::uint32_t, places + 1> first_bit{};
  std::uint64_t mask = 0;
  std::uint64_t code = 0;
  std::size_t at = 0;
  const auto filled = static_cast<std::size_t>(period_ + group);
  for (std::size_t i = 0; i < filled; ++i) {
    const std::int32_t digit = digits[at];
    assert(digit >= 0 && digit <= 9);
    if (++at == digits.size()) {
      at = 0;
    }
    rows_[i] = composed_bytes.data() + digit * 256;
    const std::uint32_t width = data_width(digit);
    widths_[i] = static_cast<std::uint8_t>(width);
    first_bit[i + 1] = first_bit[i] + width;
    // Bit 7 and the 7 - L bits below the code carry data.
    mask = mask << 8 | 0x80u | ((1u << (width - 1u)) - 1u);
    code = code << 8 | rows_[i][0];
    if (i + 1 < group || i + 1 - group >= static_cast<std::size_t>(period_)) {
      continue;
    }
    const std::size_t start = i + 1 - group;
    for (std::size_t j = 0; j < group; ++j) {
      group_offsets_[start * group + j] =
          static_cast<std::uint8_t>(first_bit[start + j] - first_bit[start]);
    }
    group_widths_[start] = static_cast<std::uint8_t>(first_bit[i + 1] - first_bit[start]);
    group_masks_[start] = mask;
    group_codes_[start] = code;
  }
  if (path_ == pack_path::vbmi) {
    build_vector_tables(digits);
  }
}

// Output byte k's data bits start at bit first_bit[k] of the data; the
// layout repeats once the output bytes are a whole number of quadwords and
// their data bits a whole number of input bytes.
void weave_coder::build_vector_tables(std::span<const std::int32_t> digits) {
  const auto size = static_cast<std::int32_t>(digits.size());
  const std::uint64_t stream_bits = data_bits_of(digits);
  std::int32_t repeats = 1;
  while ((size * repeats) % 8 != 0 ||
         (stream_bits * static_cast<std::uint64_t>(repeats)) % 8 != 0) {
    repeats *= 2;
  }
  std::int32_t period = size * repeats;
  // At least one step long, so that a step's place wraps once at most.
  period *= (64 + period - 1) / period;
  vector_period_ = period;

  // Every program run builds these once per coder, so the loops below walk
  // the stream with a running digit and fill a quadword's sources at once
  // rather than dividing and looking up per byte.
  const auto span = static_cast<std::size_t>(period + 64);
  std::vector<std::uint32_t> first_bit(span + 1, 0);
  shifts_.resize(span);
  codes_.resize(span);
  std::size_t digit = 0;
  for (std::size_t k = 0; k < span; ++k) {
    const coded_digit code = codes_by_digit[static_cast<std::size_t>(digits[digit])];
    first_bit[k + 1] = first_bit[k] + static_cast<std::uint32_t>(8 - code.length);
    // A quadword's source bytes start at the byte of its first data bit;
    // `from` is where this byte's bits start among them, at most 56.
    const std::uint32_t from = first_bit[k] - 8 * (first_bit[k & ~std::size_t{7}] / 8);
    shifts_[k] = static_cast<std::uint8_t>(56 - from);
    // L in the low bits, where the byte has at least 3 data bits.
    codes_[k] = static_cast<std::uint8_t>(code.mask | code.length);
    if (++digit == digits.size()) {
      digit = 0;
    }
  }
  const auto steps = static_cast<std::size_t>(period / 8);
  step_sources_.resize(steps);
  step_bits_.resize(steps);
  for (std::size_t step = 0; step < steps; ++step) {
    const std::size_t first = 8 * step;
    const std::uint32_t base = first_bit[first] / 8;
    step_bits_[step] = static_cast<std::uint16_t>(first_bit[first + 64] - first_bit[first]);
    std::uint8_t* const bytes = step_sources_[step].bytes.data();
    for (std::size_t quad = 0; quad < 8; ++quad) {
      const std::uint32_t source = first_bit[first + 8 * quad] / 8 - base;
      for (std::size_t i = 0; i < 8; ++i) {
        bytes[8 * quad + i] = static_cast<std::uint8_t>(source + 7 - i);
      }
    }
  }
}

std::size_t weave_coder::code(std::span<const std::uint8_t> in, std::uint8_t* out) {
  return weave_cycle(in, out);
}

std::size_t weave_coder::close(std::uint8_t* out) {
  return weave_close(out);
}

// Runs every cycle that the span feeds: a cycle writes one output byte and
// runs while input bytes remain, so the bytes written are those that the
// span's bits complete while at least 8 data bits are left over; the last
// 1 to 7 stay carried for the next span or the closing bytes. The bits wait
// in a 64-bit accumulator, from bit 63 down.
std::size_t weave_coder::weave_cycle(std::span<const std::uint8_t> in, std::uint8_t* out) {
  if (in.empty()) {
    return 0;
  }
  pack_cursor at{in.data(),
                 out,
                 std::uint64_t{state_.carry_bits} << 56,
                 static_cast<std::uint32_t>(state_.carry_count),
                 period_index_,
                 bytes_read_};
  const std::uint8_t* const end = in.data() + in.size();

#if QUV_X86_PATHS
  // Below a few steps' worth the plain loop is as quick.
  if (path_ == pack_path::vbmi && in.size() >= 192) {
    weave_vectors(at, in, state_.digit_index);
  } else if (path_ == pack_path::pdep && in.size() >= 16) {
    deposit_groups(at, end,
                   {group_masks_.data(), group_codes_.data(), group_widths_.data(), period_});
  }
#endif

  weave_groups(at, end);
  // Clear what the refills brought below the counted bits; the last bytes go
  // in one at a time, each in its place, and leave the carried bits clean.
  at.bits &= at.count == 0 ? 0 : ~std::uint64_t{0} << (64 - at.count);
  while (weave_one(at, end)) {
  }

  const auto written = static_cast<std::size_t>(at.dst - out);
  state_.current_byte = tweaked(in.back(), at.taken);
  state_.carry_bits = static_cast<std::uint8_t>(at.bits >> 56);
  state_.carry_count = static_cast<std::int32_t>(at.count);
  state_.digit_index += written;
  period_index_ = at.index;
  bytes_read_ = at.taken;
  return written;
}

// Refill to at least 56 bits, then write a group: 8 bytes of at most 7 data
// bits each, while 8 input bytes remain. The refill may also bring part of
// the next byte below the counted bits; those are the same bits the next
// refill brings again.
void weave_coder::weave_groups(pack_cursor& at, const std::uint8_t* const end) const {
  // Locals, so that the stores, which may alias anything, force no reloads.
  std::uint64_t bits = at.bits;
  std::uint32_t count = at.count;
  std::int32_t index = at.index;
  const std::uint8_t* src = at.src;
  std::uint8_t* dst = at.dst;
  std::uint64_t taken = at.taken;
  while (end - src >= 8) {
    bits |= tweak_word(load_big_endian(src), tweak_steps[(taken + 1) & 1]) >> count;
    const std::uint32_t whole = (63 - count) >> 3;
    src += whole;
    taken += whole;
    count |= 56;
    // Each byte of the group finds its bits by its own offset, so that no
    // byte waits for the shift of the one before.
    const std::uint8_t* const* const row = rows_.data() + index;
    const std::uint8_t* const offset = group_offsets_.data() + index * group;
#pragma GCC unroll 8
    for (std::int32_t i = 0; i < group; ++i) {
      dst[i] = row[i][(bits << offset[i]) >> 56];
    }
    const std::uint32_t used = group_widths_[static_cast<std::size_t>(index)];
    bits <<= used;
    count -= used;
    dst += group;
    index += group;
    if (index >= period_) {
      index -= period_;
    }
  }
  at = {src, dst, bits, count, index, taken};
}

// One cycle on a clean accumulator: takes bytes while they fit, then writes
// one output byte, unless the span is used up with fewer than 8 bits held.
bool weave_coder::weave_one(pack_cursor& at, const std::uint8_t* const end) const {
  while (at.count <= 56 && at.src != end) {
    ++at.taken;
    at.bits |= std::uint64_t{tweaked(*at.src++, at.taken)} << (56 - at.count);
    at.count += 8;
  }
  if (at.src == end && at.count < 8) {
    return false;
  }
  const auto index = static_cast<std::size_t>(at.index);
  const std::uint32_t width = widths_[index];
  *at.dst++ = rows_[index][at.bits >> 56];
  at.bits <<= width;
  at.count -= width;
  if (++at.index == period_) {
    at.index = 0;
  }
  return true;
}

#if QUV_X86_PATHS
// Single cycles up to the first output byte whose number is a multiple of 8
// and whose data bits start within `in`, the steps from there, and then the
// cursor as the plain loop would leave it, with at most 7 bits held.
// `output` is the number of the cursor's next output byte.
void weave_coder::weave_vectors(pack_cursor& at, std::span<const std::uint8_t> in,
                                std::uint64_t output) {
  const std::uint64_t before = 8 * bytes_read_;  // data bits before the span
  const std::uint8_t* const end = in.data() + in.size();
  while ((output & 7) != 0 || 8 * at.taken - at.count < before) {
    if (!weave_one(at, end)) {
      return;
    }
    ++output;
  }
  vector_run run{8 * at.taken - at.count - before,
                 static_cast<std::int32_t>(output % static_cast<std::uint64_t>(vector_period_)),
                 at.dst};
  weave_steps(run, in, bytes_read_ + 1,
              {step_sources_.data()->bytes.data(), step_bits_.data(), shifts_.data(), codes_.data(),
               vector_period_});
  const auto steps_written = static_cast<std::uint64_t>(run.dst - at.dst);
  at.index = static_cast<std::int32_t>((static_cast<std::uint64_t>(at.index) + steps_written) %
                                       static_cast<std::uint64_t>(period_));
  at.dst = run.dst;
  stand_at_bit(at, in.data(), bytes_read_, run.bit);
}
#endif

// Writes the carried bits: one byte, or two when they outnumber the data bits
// of the first. Nothing is carried only when no input came at all.
std::size_t weave_coder::weave_close(std::uint8_t* out) {
  std::size_t written = 0;
  while (state_.carry_count > 0) {
    const auto index = static_cast<std::size_t>(period_index_);
    const std::int32_t width = widths_[index];
    out[written++] = rows_[index][state_.carry_bits];
    state_.carry_bits = static_cast<std::uint8_t>(state_.carry_bits << width);
    state_.carry_count = state_.carry_count > width ? state_.carry_count - width : 0;
    ++state_.digit_index;
    if (++period_index_ == period_) {
      period_index_ = 0;
    }
  }
  return written;
}

std::uint64_t woven_length(std::uint64_t n) {
  return woven_length(n, digit_stream);
}

// Whole periods of the digit stream first, then the last, partial one: its
// remaining bits (1 to a full period's) take the least bytes that hold them.
std::uint64_t woven_length(std::uint64_t n, std::span<const std::int32_t> digits) {
  if (n == 0) {
    return 0;
  }
  const std::uint64_t period_bits = data_bits_of(digits);
  const std::uint64_t bits = 8 * n;
  const std::uint64_t periods = (bits - 1) / period_bits;
  std::uint64_t rest = bits - periods * period_bits;
  std::uint64_t length = periods * digits.size();
  for (const std::int32_t digit : digits) {
    ++length;
    const std::uint64_t width = data_width(digit);
    if (rest <= width) {
      break;
    }
    rest -= width;
  }
  return length;
}

}  // namespace digitweave
