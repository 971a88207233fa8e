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
#include <type_traits>
#include <vector>

#include "common/cpu_features.hpp"
#include "common/key_string.hpp"
#include "common/stream_coder.hpp"
#include "digitweave/bit_packer.hpp"
#include "homosub/substitution_coder.hpp"
#include "inputs.hpp"
#include "phicode/block_coder.hpp"
#include "phicode/unblock_coder.hpp"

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
constexpr path_row<digitweave::pack_path> weave_paths[] = {
    {"vbmi", digitweave::pack_path::vbmi,
     [] { return digitweave::weave_coder::path_runs(digitweave::pack_path::vbmi); }},
    {"pdep", digitweave::pack_path::pdep,
     [] { return digitweave::weave_coder::path_runs(digitweave::pack_path::pdep); }},
    {"plain", digitweave::pack_path::plain, always},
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

std::vector<std::uint8_t> phicode_coded(const std::vector<std::uint8_t>& in) {
  phicode::block_coder coder(seven_code_key());
  std::vector<std::uint8_t> out(coder.code_bound(in.size()) + coder.close_bound());
  std::size_t written = coder.code(in, out.data());
  written += coder.close(out.data() + written);
  out.resize(written);
  return out;
}

// The decoder's inputs: phicode's output of each input.
const std::vector<std::uint8_t>& phicode_output(quv_bench::input_kind kind) {
  static const auto random = phicode_coded(input(quv_bench::input_kind::random));
  static const auto text = phicode_coded(input(quv_bench::input_kind::text));
  return kind == quv_bench::input_kind::random ? random : text;
}

// phicode's and unphicode's kernels, each on every kernel this processor
// runs: the encoder over the input, the decoder over the encoder's output of
// it (its rate in those encoded bytes; out/in is then 2/3).
template <class Coder>
void code_kernel(benchmark::State& state, const typename Coder::kernel* kernel,
                 quv_bench::input_kind kind) {
  const std::vector<std::uint8_t>* const in =
      std::is_same_v<Coder, phicode::unblock_coder> ? &phicode_output(kind) : &input(kind);
  const auto span = static_cast<std::size_t>(state.range(0));
  std::size_t written = 0;
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    Coder coder(seven_code_key(), *kernel);
    out.resize(std::max(coder.code_bound(span), coder.close_bound()));
    written = 0;
    for (std::size_t at = 0; at < in->size(); at += span) {
      const std::size_t n = std::min(span, in->size() - at);
      written += coder.code({in->data() + at, n}, out.data());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    written += coder.close(out.data());
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in->size()));
  state.counters["out/in"] = static_cast<double>(written) / static_cast<double>(in->size());
}

template <class Coder>
void register_kernels(const char* program) {
  for (const typename Coder::kernel& kernel : Coder::kernels()) {
    if (!common::can_run(kernel.needs)) {
      continue;
    }
    for (const auto kind : {quv_bench::input_kind::random, quv_bench::input_kind::text}) {
      const std::string name = std::string(program) + "/" + std::string(kernel.name) +
                               (kind == quv_bench::input_kind::random ? "/random" : "/text");
      benchmark::RegisterBenchmark(name.c_str(), code_kernel<Coder>, &kernel, kind)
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
  register_kernels<phicode::block_coder>("phicode");
  register_kernels<phicode::unblock_coder>("unphicode");
  register_coder<homosub::substitution_coder::path>("homosub", substitution_paths);
  return true;
}();

}  // namespace
