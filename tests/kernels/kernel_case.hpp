#pragma once

// One table of every kernel of every coder, each held to its coder's
// reference: the byte-at-a-time form that reads like the rules. Each coder's
// cases live in a file of their own (digitweave_cases.cpp, ...).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/cpu_features.hpp"
#include "common/key_string.hpp"
#include "common/stream_coder.hpp"

namespace quv_kernels {

using bytes = std::vector<std::uint8_t>;

// What a coder made of its input: the bytes it wrote and, for a decoder, why
// it stopped, if it did.
struct coded {
  bytes out;
  std::optional<std::string> failure;
  bool within_bounds = true;  // no call said it wrote more than its bound
};

struct kernel_case {
  std::string coder;   // the program that runs it: "digitweave", "unphicode", ...
  std::string kernel;  // its name in the coder's table: "scalar", "avx2", ...
  common::instruction_sets needs = 0;
  bool keyed = false;
  // What the coder takes, made from plain bytes: the bytes themselves for an
  // encoder, their encoding for a decoder.
  std::function<bytes(std::span<const std::uint8_t> plain, const common::key_string& key)> input;
  // `in` through a coder built on this kernel, fed in spans of `span` bytes,
  // its close() included.
  std::function<coded(std::span<const std::uint8_t> in, std::size_t span,
                      const common::key_string& key)>
      code;
  // The coder's reference on the same input.
  std::function<bytes(std::span<const std::uint8_t> in, const common::key_string& key)> reference;
  // Whether the coder is a decoder, which must also stop where its scalar
  // kernel stops on input that does not decode.
  bool decodes = false;
};

std::vector<kernel_case> digitweave_cases();
std::vector<kernel_case> phicode_cases();
std::vector<kernel_case> homosub_cases();

inline std::vector<kernel_case> all_cases() {
  std::vector<kernel_case> all;
  for (auto&& part : {digitweave_cases(), phicode_cases(), homosub_cases()}) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Feeds `in` to `coder` in spans of `span` bytes, then closes it. Each call
// reads its span from an allocation of its own and writes into a buffer of
// its own of exactly the coder's bound, so that a kernel that reads past its
// span or writes past the bound leaves its allocation, which the sanitizer
// build catches; a count above the bound is noted.
inline coded code_in_spans(common::stream_coder& coder, std::span<const std::uint8_t> in,
                           std::size_t span) {
  coded result;
  const auto take = [&](std::size_t bound, auto&& code_into) {
    const auto buffer = std::make_unique<std::uint8_t[]>(bound);
    const std::size_t written = code_into(buffer.get());
    result.within_bounds = result.within_bounds && written <= bound;
    result.out.insert(result.out.end(), buffer.get(), buffer.get() + std::min(written, bound));
  };
  for (std::size_t at = 0; at < in.size(); at += span) {
    // The span, too, in an allocation of its own: a kernel reads nothing past it.
    const std::size_t size = std::min(span, in.size() - at);
    const auto piece = std::make_unique<std::uint8_t[]>(size);
    std::copy_n(in.data() + at, size, piece.get());
    take(coder.code_bound(size), [&](std::uint8_t* out) {
      return coder.code(std::span<const std::uint8_t>(piece.get(), size), out);
    });
  }
  take(coder.close_bound(), [&](std::uint8_t* out) { return coder.close(out); });
  result.failure = coder.failure();
  return result;
}

}  // namespace quv_kernels
