// The coders alone, over inputs held in memory, as the processing loop
// drives them: span by span into one reused output buffer, then close().
// Every kernel of every coder and decoder that this processor runs is
// measured, under "<program>/<kernel>/<random|text>/span:<bytes>"; a
// decoder runs over its encoder's output of the same input (for homosub, of
// the bytes it keeps), and its rate counts those encoded bytes.
//
//   quv_coder_bench --kernels
// lists instead, one line per coder, every kernel the build holds with the
// instruction sets it needs, and the kernel the coder runs on this processor:
//   digitweave: vbmi[AVX-512 BW,AVX-512 VBMI] avx2[AVX2] pdep[BMI2] scalar[] runs avx2
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/cpu_features.hpp"
#include "common/key_string.hpp"
#include "common/stream_coder.hpp"
#include "digitweave/decoder.hpp"
#include "digitweave/encoder.hpp"
#include "homosub/decoder.hpp"
#include "homosub/encoder.hpp"
#include "inputs.hpp"
#include "phicode/decoder.hpp"
#include "phicode/encoder.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;
using quv_bench::input_kind;

constexpr std::size_t input_size = std::size_t{16} << 20;
// The processing loop's read size.
constexpr std::int64_t loop_span = std::int64_t{128} << 10;

const bytes& input(input_kind kind) {
  static const auto random = quv_bench::make_input(input_kind::random, input_size);
  static const auto text = quv_bench::make_input(input_kind::text, input_size);
  return kind == input_kind::random ? random : text;
}

const common::key_string& seven_code_key() {
  static constexpr std::uint8_t typed[] = {'Q', 'z', '7', '#', 'k', 'P', '2'};
  static const common::key_string key(typed);
  return key;
}

using make_coder = std::function<std::unique_ptr<common::stream_coder>()>;

// Feeds `in` to `coder` span by span into one reused buffer; the bytes written.
std::size_t run_coder(common::stream_coder& coder, const bytes& in, std::size_t span, bytes& out) {
  out.resize(std::max(coder.code_bound(span), coder.close_bound()));
  std::size_t written = 0;
  for (std::size_t at = 0; at < in.size(); at += span) {
    const std::size_t n = std::min(span, in.size() - at);
    written += coder.code({in.data() + at, n}, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  return written + coder.close(out.data());
}

// What the encoder made of one input, for its decoder, coded once.
bytes encoded(const make_coder& encoder, const bytes& in) {
  const auto coder = encoder();
  bytes out(coder->code_bound(in.size()) + coder->close_bound());
  const std::size_t coded = coder->code(in, out.data());
  out.resize(coded + coder->close(out.data() + coded));
  return out;
}

// One whole input per iteration, with a fresh coder, as one run of a program.
void code_bytes(benchmark::State& state, const make_coder& make, const bytes* in) {
  const auto span = static_cast<std::size_t>(state.range(0));
  std::size_t written = 0;
  bytes out;
  for (auto _ : state) {
    const auto coder = make();
    written = run_coder(*coder, *in, span, out);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in->size()));
  state.counters["out/in"] = static_cast<double>(written) / static_cast<double>(in->size());
}

// What copying the same spans costs: the floor any coder stands on.
void copy_input(benchmark::State& state, input_kind kind) {
  const bytes& in = input(kind);
  const auto span = static_cast<std::size_t>(state.range(0));
  bytes out(span);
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

void add(const std::string& name, const make_coder& make, const bytes* in) {
  benchmark::RegisterBenchmark(name.c_str(), code_bytes, make, in)
      ->ArgName("span")
      ->Arg(loop_span)
      ->Unit(benchmark::kMillisecond);
}

std::string kind_name(input_kind kind) {
  return kind == input_kind::random ? "random" : "text";
}

bytes as_is(const bytes& in) {
  return in;
}

// homosub's decoder runs over the encoding of the bytes homosub keeps: under
// a key it refuses the output of random bytes, a drop place every two codes.
bytes kept_by_homosub(const bytes& in) {
  bytes kept;
  for (const std::uint8_t byte : in) {
    if (homosub::substitution_table[byte].kind != homosub::entry_kind::dropped) {
      kept.push_back(byte);
    }
  }
  return kept;
}

// The kept text with a backslash (a dropped byte) after every `every` kept
// bytes: unhomosub's search at work, under the seven-code key.
void register_drop_search(std::size_t every) {
  const bytes kept = kept_by_homosub(input(input_kind::text));
  bytes text;
  for (std::size_t at = 0; at < kept.size(); at += every) {
    const std::size_t n = std::min(every, kept.size() - at);
    text.insert(text.end(), kept.begin() + static_cast<std::ptrdiff_t>(at),
                kept.begin() + static_cast<std::ptrdiff_t>(at + n));
    text.push_back('\\');
  }
  const make_coder encoder = [] {
    return std::make_unique<homosub::encoder>(seven_code_key());
  };
  const bytes* const coded = new bytes(encoded(encoder, text));  // for the run
  std::string name = "unhomosub/search/text-drop-every-";
  name += std::to_string(every);
  add(
      name, [] { return std::make_unique<homosub::unsubstitution_coder>(seven_code_key()); },
      coded);
}

// Every kernel of `program`'s encoder and decoder that this processor runs.
// Each make_* takes a kernel of its table and gives a coder on it; the
// decoders run over the encoding of what `decoded` makes of each input.
template <class EncoderKernel, class DecoderKernel, class MakeEncoder, class MakeDecoder>
void register_program(const std::string& program, std::span<const EncoderKernel> encoders,
                      MakeEncoder make_encoder, std::span<const DecoderKernel> decoders,
                      MakeDecoder make_decoder, bytes (*decoded)(const bytes&) = as_is) {
  for (const auto kind : {input_kind::random, input_kind::text}) {
    for (const EncoderKernel& k : encoders) {
      if (common::can_run(k.needs)) {
        add(
            program + "/" + std::string(k.name) + "/" + kind_name(kind),
            [&k, make_encoder] { return make_encoder(k); }, &input(kind));
      }
    }
    // The decoders' input, made once by the encoder the program runs.
    const make_coder preferred = [encoders, make_encoder] {
      return make_encoder(common::choose_kernel(encoders));
    };
    const bytes* const coded = new bytes(encoded(preferred, decoded(input(kind))));  // for the run
    for (const DecoderKernel& k : decoders) {
      if (common::can_run(k.needs)) {
        add(
            "un" + program + "/" + std::string(k.name) + "/" + kind_name(kind),
            [&k, make_decoder] { return make_decoder(k); }, coded);
      }
    }
  }
}

std::string set_names(common::instruction_sets sets) {
  std::string names;
  for (std::size_t i = 0; i < common::instruction_set_count; ++i) {
    const auto set = static_cast<common::instruction_set>(i);
    if ((sets & common::bit_of(set)) != 0) {
      if (!names.empty()) {
        names += ',';
      }
      names += common::name_of(set);
    }
  }
  return names;
}

template <class Kernel>
void list_kernels(const char* coder, std::span<const Kernel> table) {
  std::printf("%s:", coder);
  for (const Kernel& k : table) {
    std::printf(" %.*s[%s]", static_cast<int>(k.name.size()), k.name.data(),
                set_names(k.needs).c_str());
  }
  const std::string_view chosen = common::choose_kernel(table).name;
  std::printf(" runs %.*s\n", static_cast<int>(chosen.size()), chosen.data());
}

void list_all_kernels() {
  list_kernels("digitweave", digitweave::encoder::kernels());
  list_kernels("undigitweave", digitweave::decoder::kernels());
  list_kernels("phicode", phicode::block_coder::kernels());
  list_kernels("unphicode", phicode::unblock_coder::kernels());
  list_kernels("homosub", homosub::encoder::kernels());
  list_kernels("unhomosub", homosub::unsubstitution_coder::kernels());
}

void register_all() {
  benchmark::RegisterBenchmark("copy/memcpy/random", copy_input, input_kind::random)
      ->ArgName("span")
      ->Arg(loop_span)
      ->Unit(benchmark::kMillisecond);
  register_program(
      "digitweave", digitweave::encoder::kernels(),
      [](const digitweave::encoder::kernel& k) { return std::make_unique<digitweave::encoder>(k); },
      digitweave::decoder::kernels(),
      [](const digitweave::decoder::kernel& k) {
        return std::make_unique<digitweave::decoder>(k);
      });
  register_program(
      "phicode", phicode::block_coder::kernels(),
      [](const phicode::block_coder::kernel& k) {
        return std::make_unique<phicode::block_coder>(seven_code_key(), k);
      },
      phicode::unblock_coder::kernels(),
      [](const phicode::unblock_coder::kernel& k) {
        return std::make_unique<phicode::unblock_coder>(seven_code_key(), k);
      });
  register_program(
      "homosub", homosub::encoder::kernels(),
      [](const homosub::encoder::kernel& k) {
        return std::make_unique<homosub::encoder>(seven_code_key(), k);
      },
      homosub::unsubstitution_coder::kernels(),
      [](const homosub::unsubstitution_coder::kernel& k) {
        return std::make_unique<homosub::unsubstitution_coder>(seven_code_key(), k);
      },
      kept_by_homosub);
  register_drop_search(50);
  register_drop_search(1000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--kernels") {
    list_all_kernels();
    return 0;
  }
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
