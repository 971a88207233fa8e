// The three coders alone, over inputs held in memory, as the processing loop
// drives them: span by span into one reused output buffer, then close().
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/key_string.hpp"
#include "common/stream_coder.hpp"
#include "digitweave/bit_packer.hpp"
#include "homosub/substitution_coder.hpp"
#include "inputs.hpp"
#include "phicode/block_coder.hpp"

namespace {

constexpr std::size_t input_size = std::size_t{16} << 20;
// The processing loop's read size, and the whole input in one span.
constexpr std::int64_t loop_span = std::int64_t{128} << 10;
constexpr std::int64_t whole_span = static_cast<std::int64_t>(input_size);

const std::vector<std::uint8_t>& input(quv_bench::input_kind kind) {
  static const auto random = quv_bench::make_input(quv_bench::input_kind::random, input_size);
  static const auto text = quv_bench::make_input(quv_bench::input_kind::text, input_size);
  return kind == quv_bench::input_kind::random ? random : text;
}

common::key_string seven_code_key() {
  common::key_string key;
  constexpr char typed[] = "Qz7#kP2";
  key.length = 7;
  for (std::size_t i = 0; i < 7; ++i) {
    key.codes[i] = static_cast<std::uint8_t>(typed[i]);
  }
  return key;
}

struct weave_factory {
  static std::unique_ptr<common::stream_coder> make() {
    return std::make_unique<digitweave::weave_coder>();
  }
};
struct block_factory {
  static std::unique_ptr<common::stream_coder> make() {
    return std::make_unique<phicode::block_coder>(seven_code_key());
  }
};
struct substitution_factory {
  static std::unique_ptr<common::stream_coder> make() {
    return std::make_unique<homosub::substitution_coder>(seven_code_key());
  }
};

// One whole input per iteration, with a fresh coder, as one run of a program.
template <typename Factory>
void code_input(benchmark::State& state, quv_bench::input_kind kind) {
  const std::vector<std::uint8_t>& in = input(kind);
  const auto span = static_cast<std::size_t>(state.range(0));
  std::size_t written = 0;
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    const auto coder = Factory::make();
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

// Registered by name: "<coder>/<input>/span:<bytes>".
template <typename Factory>
void register_coder(const char* name) {
  for (const auto kind : {quv_bench::input_kind::random, quv_bench::input_kind::text}) {
    const std::string full =
        std::string(name) + (kind == quv_bench::input_kind::random ? "/random" : "/text");
    benchmark::RegisterBenchmark(full.c_str(), code_input<Factory>, kind)
        ->ArgName("span")
        ->Arg(loop_span)
        ->Arg(whole_span)
        ->Unit(benchmark::kMillisecond);
  }
}

const bool registered = [] {
  benchmark::RegisterBenchmark("copy/random", copy_input, quv_bench::input_kind::random)
      ->ArgName("span")
      ->Arg(loop_span)
      ->Unit(benchmark::kMillisecond);
  register_coder<weave_factory>("digitweave");
  register_coder<block_factory>("phicode");
  register_coder<substitution_factory>("homosub");
  return true;
}();

}  // namespace
