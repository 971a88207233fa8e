// The coders alone, over inputs held in memory, as the processing loop
// drives them: span by span into one reused output buffer, then close().
// Every path of every coder that this processor runs is measured, the plain
// ones too, under "<program>/<path>/<random|text>/span:<bytes>".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/cpu_features.hpp"
#include "common/key_string.hpp"
#include "common/stream_coder.hpp"
#include "digitweave/bit_packer.hpp"
#include "homosub/substitution_coder.hpp"
#include "homosub/unsubstitution_coder.hpp"
#include "inputs.hpp"
#include "phicode/block_coder.hpp"

namespace {

constexpr std::size_t input_size = std::size_t{16} << 20;
// The processing loop's read size.
constexpr std::int64_t loop_span = std::int64_t{128} << 10;

const std::vector<std::uint8_t>& input(quv_bench::input_kind kind) {
  static const auto random = quv_bench::make_input(quv_bench::input_kind::random, input_size);
  static const auto text = quv_bench::make_input(quv_bench::input_kind::text, input_size);
  return kind == quv_bench::input_kind::random ? random : text;
}

common::key_string seven_code_key() {
  constexpr std::uint8_t typed[] = {'Q', 'z', '7', '#', 'k', 'P', '2'};
  return common::key_string(typed);
}

// One path of a coder: its name in the figures, the value that asks for it,
// and whether this processor runs it (a path it lacks is not registered).
template <typename Path>
struct path_row {
  const char* name;
  Path path;
  bool (*runs)();
};

bool always() {
  return true;
}

// One entry per path, listed only where this build and processor run it, so
// that no figure of the plain loop appears under a fast path's name.
// phicode's key pass is the only part of its coder with a vector form:
// "fastest" is the walk with the AVX2 key pass.
constexpr path_row<digitweave::pack_path> weave_paths[] = {
    {"vbmi", digitweave::pack_path::vbmi,
     [] { return digitweave::weave_coder::path_runs(digitweave::pack_path::vbmi); }},
    {"pdep", digitweave::pack_path::pdep,
     [] { return digitweave::weave_coder::path_runs(digitweave::pack_path::pdep); }},
    {"plain", digitweave::pack_path::plain, always},
};

constexpr path_row<phicode::coder_path> block_paths[] = {
    {"avx2_key", phicode::coder_path::fastest,
     [] { return common::worth_preferring(common::needs(common::instruction_set::avx2)); }},
    {"scalar", phicode::coder_path::scalar, always},
    {"plain", phicode::coder_path::plain, always},
};

constexpr path_row<homosub::substitution_coder::path> substitution_paths[] = {
    {"avx512", homosub::substitution_coder::path::avx512,
     [] {
       return homosub::substitution_coder::path_runs(homosub::substitution_coder::path::avx512);
     }},
    {"plain", homosub::substitution_coder::path::plain, always},
};

std::unique_ptr<common::stream_coder> make_coder(digitweave::pack_path path) {
  return std::make_unique<digitweave::weave_coder>(digitweave::digit_stream, path);
}
std::unique_ptr<common::stream_coder> make_coder(phicode::coder_path path) {
  return std::make_unique<phicode::block_coder>(seven_code_key(), path);
}
std::unique_ptr<common::stream_coder> make_coder(homosub::substitution_coder::path path) {
  return std::make_unique<homosub::substitution_coder>(seven_code_key(), path);
}

// One whole input per iteration, with a fresh coder, as one run of a program.
template <typename Path>
void code_input(benchmark::State& state, Path path, quv_bench::input_kind kind) {
  const std::vector<std::uint8_t>& in = input(kind);
  const auto span = static_cast<std::size_t>(state.range(0));
  std::size_t written = 0;
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    const auto coder = make_coder(path);
    out.resize(std::max(coder->code_bound(span), coder->close_bound()));
    written = 0;
    for (std::size_t at = 0; at < in.size(); at += span) {
      const std::size_t n = std::min(span, in.size() - at);
      written += coder->code({in.data() + at, n}, out.data());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    written += coder->close(out.data());
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  state.counters["out/in"] = static_cast<double>(written) / static_cast<double>(in.size());
}

// What homosub's decoder takes: the encoding of an input's kept bytes, so
// that the codes stand at consecutive offsets and the run goes straight.
const std::vector<std::uint8_t>& coded_kept(quv_bench::input_kind kind) {
  const auto make = [](quv_bench::input_kind of) {
    std::vector<std::uint8_t> kept;
    for (const std::uint8_t value : input(of)) {
      if (homosub::substitution_table[value].kind != homosub::entry_kind::dropped) {
        kept.push_back(value);
      }
    }
    homosub::substitution_coder coder(seven_code_key());
    std::vector<std::uint8_t> coded(coder.code_bound(kept.size()));
    coded.resize(coder.code(kept, coded.data()));
    return coded;
  };
  static const auto random = make(quv_bench::input_kind::random);
  static const auto text = make(quv_bench::input_kind::text);
  return kind == quv_bench::input_kind::random ? random : text;
}

void decode_input(benchmark::State& state, const common::kernel<homosub::straight_kernel>* k,
                  quv_bench::input_kind kind) {
  const std::vector<std::uint8_t>& in = coded_kept(kind);
  const auto span = static_cast<std::size_t>(state.range(0));
  std::size_t written = 0;
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    homosub::unsubstitution_coder coder(seven_code_key(), *k);
    out.resize(std::max(coder.code_bound(span), coder.close_bound()));
    written = 0;
    for (std::size_t at = 0; at < in.size(); at += span) {
      const std::size_t n = std::min(span, in.size() - at);
      written += coder.code({in.data() + at, n}, out.data());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    written += coder.close(out.data());
    benchmark::DoNotOptimize(written);
    if (coder.failure()) {
      state.SkipWithError("the decoder refused its input");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  state.counters["out/in"] = static_cast<double>(written) / static_cast<double>(in.size());
}

void register_decoder() {
  for (const common::kernel<homosub::straight_kernel>& k : homosub::unsubstitution_kernels()) {
    if (!common::can_run(k.needs)) {
      continue;
    }
    for (const auto kind : {quv_bench::input_kind::random, quv_bench::input_kind::text}) {
      const std::string name = "unhomosub/" + std::string(k.name) +
                               (kind == quv_bench::input_kind::random ? "/random" : "/text");
      benchmark::RegisterBenchmark(name.c_str(), decode_input, &k, kind)
          ->ArgName("span")
          ->Arg(loop_span)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

// What copying the same spans costs: the floor any coder stands on.
void copy_input(benchmark::State& state, quv_bench::input_kind kind) {
  const std::vector<std::uint8_t>& in = input(kind);
  const auto span = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> out(span);
  for (auto _ : state) {
    for (std::size_t at = 0; at < in.size(); at += span) {
      const std::size_t n = std::min(span, in.size() - at);
      std::memcpy(out.data(), in.data() + at, n);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

template <typename Path>
void register_coder(const char* program, std::span<const path_row<Path>> paths) {
  for (const path_row<Path>& row : paths) {
    if (!row.runs()) {
      continue;
    }
    for (const auto kind : {quv_bench::input_kind::random, quv_bench::input_kind::text}) {
      const std::string name = std::string(program) + "/" + row.name +
                               (kind == quv_bench::input_kind::random ? "/random" : "/text");
      benchmark::RegisterBenchmark(name.c_str(), code_input<Path>, row.path, kind)
          ->ArgName("span")
          ->Arg(loop_span)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

const bool registered = [] {
  benchmark::RegisterBenchmark("copy/memcpy/random", copy_input, quv_bench::input_kind::random)
      ->ArgName("span")
      ->Arg(loop_span)
      ->Unit(benchmark::kMillisecond);
  register_coder<digitweave::pack_path>("digitweave", weave_paths);
  register_coder<phicode::coder_path>("phicode", block_paths);
  register_coder<homosub::substitution_coder::path>("homosub", substitution_paths);
  register_decoder();
  return true;
}();

}  // namespace
