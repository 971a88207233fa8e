// phicode's walk over the cycles alone (no key), in the ways tried, side by
// side in one run on the same inputs: the serial walk over 64-bit steps that
// the shipped one replaced ("serial_64bit_steps"), the same over 32-bit
// steps, the shipped walk (phicode::walk_cycles, "words_64bit_steps": four
// pairs read as one word, their blocks written as two) and the same over
// 32-bit steps, and split walks that count each value in the first parts of
// a span, give each part its starting places and walk the parts side by
// side, each with its own table of places. Every variant is checked against
// the serial walk before anything is timed.
#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/key_string.hpp"
#include "inputs.hpp"
#include "phicode/block_layout.hpp"
#include "phicode/kernels/kernels.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;
using phicode::block_half;
using phicode::cycle_tables;
using quv_bench::input_kind;

constexpr std::size_t input_size = std::size_t{16} << 20;
constexpr std::size_t loop_span = std::size_t{128} << 10;

const bytes& input(input_kind kind) {
  static const auto random = quv_bench::make_input(input_kind::random, input_size);
  static const auto text = quv_bench::make_input(input_kind::text, input_size);
  return kind == input_kind::random ? random : text;
}

using places = std::array<std::uint32_t, 256>;

// --- the serial walk over 64-bit steps, as it was ---------------------------

void store_block(std::uint32_t word, std::uint8_t* out) {
  std::memcpy(out, &word, sizeof word);
}

inline void walk_pair_64(std::uint32_t* position, const cycle_tables::step* first_steps,
                         const cycle_tables::step* second_steps, const std::uint8_t* in,
                         std::uint8_t* out) {
  const std::uint32_t first_byte = in[0];
  const cycle_tables::step first = first_steps[position[first_byte]];
  position[first_byte] = static_cast<std::uint32_t>(first);
  const std::uint32_t second_byte = in[1];
  const cycle_tables::step second = second_steps[position[second_byte]];
  position[second_byte] = static_cast<std::uint32_t>(second);
  store_block(static_cast<std::uint32_t>((first | second) >> 32), out);
}

void walk_64(phicode::block_state& state, const std::uint8_t* in, std::size_t pairs,
             std::uint8_t* out) {
  std::uint32_t* const position = state.position.data();
  const cycle_tables& tables = cycle_tables::get();
  const cycle_tables::step* const first_steps = tables.steps(block_half::first);
  const cycle_tables::step* const second_steps = tables.steps(block_half::second);
  std::size_t k = 0;
  for (; k + 4 <= pairs; k += 4) {
    walk_pair_64(position, first_steps, second_steps, in, out);
    walk_pair_64(position, first_steps, second_steps, in + 2, out + 3);
    walk_pair_64(position, first_steps, second_steps, in + 4, out + 6);
    walk_pair_64(position, first_steps, second_steps, in + 6, out + 9);
    in += 8;
    out += 12;
  }
  for (; k < pairs; ++k) {
    walk_pair_64(position, first_steps, second_steps, in, out);
    in += 2;
    out += 3;
  }
}

// --- 32-bit steps: the half's 16-bit stretch of the block word on top, the
// next place below; the two tables take 14 KiB in place of 28 -------------

struct small_tables {
  std::array<std::array<std::uint32_t, 2048>, 2> steps{};
  std::array<std::uint16_t, 2048> cycle_start{};  // by place
  std::array<std::uint8_t, 2048> period{};        // by place
};

const small_tables& small() {
  static const small_tables t = [] {
    small_tables s;
    const cycle_tables& tables = cycle_tables::get();
    const cycle_tables::step* const halves[2] = {tables.steps(block_half::first),
                                                 tables.steps(block_half::second)};
    for (std::int32_t value = 0; value < phicode::value_count; ++value) {
      const std::uint32_t start = tables.start(value);
      std::uint32_t place = start;
      std::uint8_t period = 0;
      do {
        for (int h = 0; h < 2; ++h) {
          const cycle_tables::step step = halves[h][place];
          const auto word = static_cast<std::uint32_t>(step >> 32);
          const std::uint32_t stretch = h == 0 ? word & 0xFFFF : word >> 8;
          s.steps[h][place] = stretch << 16 | static_cast<std::uint32_t>(step);
        }
        s.cycle_start[place] = static_cast<std::uint16_t>(start);
        ++period;
        place = static_cast<std::uint32_t>(halves[0][place]);
      } while (place != start);
      for (std::uint32_t p = start; p < start + period; ++p) {
        s.period[p] = period;
      }
    }
    return s;
  }();
  return t;
}

inline std::uint32_t walk_pair_32(std::uint32_t* position, const std::uint32_t* first_steps,
                                  const std::uint32_t* second_steps, std::uint32_t first_byte,
                                  std::uint32_t second_byte) {
  const std::uint32_t first = first_steps[position[first_byte]];
  position[first_byte] = first & 0xFFFF;
  const std::uint32_t second = second_steps[position[second_byte]];
  position[second_byte] = second & 0xFFFF;
  return first >> 16 | (second >> 16) << 8;
}

void walk_32(std::uint32_t* position, const std::uint8_t* in, std::size_t pairs,
             std::uint8_t* out) {
  const std::uint32_t* const first_steps = small().steps[0].data();
  const std::uint32_t* const second_steps = small().steps[1].data();
  std::size_t k = 0;
  for (; k + 4 <= pairs; k += 4) {
    std::uint64_t word = 0;
    std::memcpy(&word, in, sizeof word);
    for (int j = 0; j < 4; ++j) {
      store_block(walk_pair_32(position, first_steps, second_steps, word >> (16 * j) & 0xFF,
                               word >> (16 * j + 8) & 0xFF),
                  out + 3 * j);
    }
    in += 8;
    out += 12;
  }
  for (; k < pairs; ++k) {
    store_block(walk_pair_32(position, first_steps, second_steps, in[0], in[1]), out);
    in += 2;
    out += 3;
  }
}

// The shipped walk's word input and two stores per four pairs, over 32-bit
// steps.
void walk_words_32(phicode::block_state& state, const std::uint8_t* in, std::size_t pairs,
                   std::uint8_t* out) {
  std::uint32_t* const position = state.position.data();
  const std::uint32_t* const first_steps = small().steps[0].data();
  const std::uint32_t* const second_steps = small().steps[1].data();
  std::size_t k = 0;
  for (; k + 4 <= pairs; k += 4) {
    std::uint64_t word = 0;
    std::memcpy(&word, in, sizeof word);
    const auto byte = [word](int j) { return static_cast<std::uint32_t>(word >> (8 * j) & 0xFF); };
    const std::uint64_t b0 = walk_pair_32(position, first_steps, second_steps, byte(0), byte(1));
    const std::uint64_t b1 = walk_pair_32(position, first_steps, second_steps, byte(2), byte(3));
    const std::uint64_t b2 = walk_pair_32(position, first_steps, second_steps, byte(4), byte(5));
    const std::uint64_t b3 = walk_pair_32(position, first_steps, second_steps, byte(6), byte(7));
    const std::uint64_t low = b0 | b1 << 24 | b2 << 48;
    const auto high = static_cast<std::uint32_t>(b2 >> 16 | b3 << 8);
    std::memcpy(out, &low, sizeof low);
    std::memcpy(out + sizeof low, &high, sizeof high);
    in += 8;
    out += 12;
  }
  walk_32(position, in, pairs - k, out);
}

// --- split walks -------------------------------------------------------------

// Moves every value's place on by its count, along its cycle.
void advance(std::uint32_t* position, const std::uint32_t* counts) {
  const small_tables& s = small();
  for (std::size_t b = 0; b < 256; ++b) {
    const std::uint32_t place = position[b];
    const std::uint32_t start = s.cycle_start[place];
    position[b] = start + (place - start + counts[b]) % s.period[place];
  }
}

// Counts each byte value in n bytes, four tables in turn so that a run of one
// value does not wait on its own count.
void count_values(const std::uint8_t* in, std::size_t n, std::uint32_t* counts) {
  std::array<std::array<std::uint32_t, 256>, 4> c{};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, in + i, sizeof word);
    for (int j = 0; j < 8; ++j) {
      ++c[static_cast<std::size_t>(j % 4)][word >> (8 * j) & 0xFF];
    }
  }
  for (; i < n; ++i) {
    ++c[0][in[i]];
  }
  for (std::size_t b = 0; b < 256; ++b) {
    counts[b] = c[0][b] + c[1][b] + c[2][b] + c[3][b];
  }
}

void walk_32_steps(phicode::block_state& state, const std::uint8_t* in, std::size_t pairs,
                   std::uint8_t* out) {
  walk_32(state.position.data(), in, pairs, out);
}

template <int Parts>
void walk_split(phicode::block_state& state, const std::uint8_t* in, std::size_t pairs,
                std::uint8_t* out) {
  std::uint32_t* const position = state.position.data();
  const std::size_t each = pairs / Parts;
  if (each < 512) {
    walk_32(position, in, pairs, out);
    return;
  }
  std::array<places, Parts> pos;
  std::memcpy(pos[0].data(), position, sizeof(places));
  for (int p = 1; p < Parts; ++p) {
    std::array<std::uint32_t, 256> counts;
    count_values(in + 2 * each * static_cast<std::size_t>(p - 1), 2 * each, counts.data());
    pos[static_cast<std::size_t>(p)] = pos[static_cast<std::size_t>(p - 1)];
    advance(pos[static_cast<std::size_t>(p)].data(), counts.data());
  }
  const std::uint32_t* const first_steps = small().steps[0].data();
  const std::uint32_t* const second_steps = small().steps[1].data();
  for (std::size_t k = 0; k < each; k += 2) {
    for (int p = 0; p < Parts; ++p) {
      const std::size_t at = each * static_cast<std::size_t>(p) + k;
      std::uint32_t word = 0;
      std::memcpy(&word, in + 2 * at, sizeof word);
      std::uint32_t* const mine = pos[static_cast<std::size_t>(p)].data();
      const std::uint32_t a =
          walk_pair_32(mine, first_steps, second_steps, word & 0xFF, word >> 8 & 0xFF);
      const std::uint32_t b =
          walk_pair_32(mine, first_steps, second_steps, word >> 16 & 0xFF, word >> 24);
      store_block(a, out + 3 * at);
      // The last block of a part ends where the next part's first begins.
      if (k + 2 < each) {
        store_block(b, out + 3 * at + 3);
      } else {
        std::memcpy(out + 3 * at + 3, &b, 3);
      }
    }
  }
  std::uint32_t* const last = pos[Parts - 1].data();
  const std::size_t done = each * Parts;
  walk_32(last, in + 2 * done, pairs - done, out + 3 * done);
  std::memcpy(position, last, sizeof(places));
}

// --- the benchmark -------------------------------------------------------------

using walk_fn = void(phicode::block_state&, const std::uint8_t*, std::size_t, std::uint8_t*);

// A whole input in the processing loop's spans, blocks into one reused buffer.
void walk_input(walk_fn* walk, const bytes& in, bytes& out) {
  phicode::block_state state(common::key_string(), phicode::direction::encode);
  for (std::size_t at = 0; at < in.size(); at += loop_span) {
    const std::size_t n = std::min(loop_span, in.size() - at);
    walk(state, in.data() + at, n / 2, out.data() + 3 * (at / 2));
    benchmark::ClobberMemory();
  }
}

void bench_walk(benchmark::State& state, walk_fn* walk, input_kind kind) {
  const bytes& in = input(kind);
  bytes out(3 * in.size() / 2 + 1);
  for (auto _ : state) {
    walk_input(walk, in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

struct variant {
  const char* name;
  walk_fn* walk;
};

constexpr variant variants[] = {
    {"serial_64bit_steps", walk_64},
    {"serial_32bit_steps", walk_32_steps},
    {"words_64bit_steps", phicode::walk_cycles},
    {"words_32bit_steps", walk_words_32},
    {"split2_32bit_steps", walk_split<2>},
    {"split4_32bit_steps", walk_split<4>},
    {"split8_32bit_steps", walk_split<8>},
};

const bool registered = [] {
  for (const auto kind : {input_kind::random, input_kind::text}) {
    bytes expected(3 * input(kind).size() / 2 + 1);
    walk_input(walk_64, input(kind), expected);
    for (const variant& v : variants) {
      bytes out(expected.size());
      walk_input(v.walk, input(kind), out);
      if (out != expected) {
        std::fprintf(stderr, "%s walks to other blocks\n", v.name);
        std::exit(1);
      }
      const std::string name =
          std::string("walk/") + v.name + "/" + (kind == input_kind::random ? "random" : "text");
      benchmark::RegisterBenchmark(name.c_str(), bench_walk, v.walk, kind)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
