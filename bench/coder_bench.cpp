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
#include "digitweave/unweave_coder.hpp"
#include "homosub/substitution_coder.hpp"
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
constexpr path_row<phicode::coder_path> block_paths[] = {
    {"avx2_key", phicode::coder_path::fastest,
     [] { return common::worth_preferring(common::needs(common::instruction_set::avx2)); }},
    {"scalar", phicode::coder_path::scalar, always},
    {"plain", phicode::coder_path::plain, always},
};

std::unique_ptr<common::stream_coder> make_coder(const digitweave::weave_kernel* kernel) {
  return std::make_unique<digitweave::weave_coder>(*kernel);
}
std::unique_ptr<common::stream_coder> make_coder(const digitweave::unweave_kernel* kernel) {
  return std::make_unique<digitweave::unweave_coder>(*kernel);
}
std::unique_ptr<common::stream_coder> make_coder(phicode::coder_path path) {
  return std::make_unique<phicode::block_coder>(seven_code_key(), path);
}
std::unique_ptr<common::stream_coder> make_coder(const homosub::substitution_coder::kernel* k) {
  return std::make_unique<homosub::substitution_coder>(seven_code_key(), *k);
}

// One whole input per iteration, with a fresh coder, as one run of a program.
template <typename Path>
void code_bytes(benchmark::State& state, Path path, const std::vector<std::uint8_t>& in) {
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

template <typename Path>
void code_input(benchmark::State& state, Path path, quv_bench::input_kind kind) {
  code_bytes(state, path, input(kind));
}

// The woven form of an input, for the decoder: what it decodes in a run.
const std::vector<std::uint8_t>& woven_input(quv_bench::input_kind kind) {
  const auto weave = [](const std::vector<std::uint8_t>& in) {
    digitweave::weave_coder coder;
    std::vector<std::uint8_t> out(coder.code_bound(in.size()) + coder.close_bound());
    const std::size_t coded = coder.code(in, out.data());
    out.resize(coded + coder.close(out.data() + coded));
    return out;
  };
  static const auto random = weave(input(quv_bench::input_kind::random));
  static const auto text = weave(input(quv_bench::input_kind::text));
  return kind == quv_bench::input_kind::random ? random : text;
}

void decode_woven(benchmark::State& state, const digitweave::unweave_kernel* kernel,
                  quv_bench::input_kind kind) {
  code_bytes(state, kernel, woven_input(kind));
}

// Every kernel of a table that this processor runs, as its coder in a run,
// under "<program>/<kernel>/<random|text>/span:<bytes>".
template <typename Kernel, typename Run>
void register_kernels(const char* program, std::span<const Kernel> kernels, Run run) {
  for (const Kernel& kernel : kernels) {
    if (!common::can_run(kernel.needs)) {
      continue;
    }
    for (const auto kind : {quv_bench::input_kind::random, quv_bench::input_kind::text}) {
      const std::string name = std::string(program) + "/" + std::string(kernel.name) +
                               (kind == quv_bench::input_kind::random ? "/random" : "/text");
      benchmark::RegisterBenchmark(name.c_str(), run, &kernel, kind)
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

// homosub's rows are its kernel table's: every kernel this processor runs.
void register_homosub() {
  using kernel = homosub::substitution_coder::kernel;
  for (const kernel& k : homosub::kernels()) {
    if (!common::can_run(k.needs)) {
      continue;
    }
    for (const auto kind : {quv_bench::input_kind::random, quv_bench::input_kind::text}) {
      const std::string name = "homosub/" + std::string(k.name) +
                               (kind == quv_bench::input_kind::random ? "/random" : "/text");
      benchmark::RegisterBenchmark(name.c_str(), code_input<const kernel*>, &k, kind)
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
  register_kernels("digitweave", digitweave::weave_kernels(),
                   code_input<const digitweave::weave_kernel*>);
  register_kernels("undigitweave", digitweave::unweave_kernels(), decode_woven);
  register_coder<phicode::coder_path>("phicode", block_paths);
  register_homosub();
  return true;
}();

}  // namespace
