#pragma once

// One table of every kernel of every coder, each held to its coder's
// reference: the byte-at-a-time form that reads like the rules. Each coder's
// cases live in a file of their own (digitweave_cases.cpp, ...).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/cpu_features.hpp"
#include "common/key_string.hpp"

namespace quv_kernels {

using bytes = std::vector<std::uint8_t>;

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
  std::function<bytes(std::span<const std::uint8_t> in, std::size_t span,
                      const common::key_string& key)>
      code;
  // The coder's reference on the same input.
  std::function<bytes(std::span<const std::uint8_t> in, const common::key_string& key)> reference;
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

// Feeds `in` to `coder` in spans of `span` bytes, then closes it.
template <class Coder>
bytes code_in_spans(Coder& coder, std::span<const std::uint8_t> in, std::size_t span) {
  bytes out;
  for (std::size_t at = 0; at < in.size(); at += span) {
    const auto piece = in.subspan(at, std::min(span, in.size() - at));
    const std::size_t before = out.size();
    out.resize(before + coder.code_bound(piece.size()));
    out.resize(before + coder.code(piece, out.data() + before));
  }
  const std::size_t before = out.size();
  out.resize(before + coder.close_bound());
  out.resize(before + coder.close(out.data() + before));
  return out;
}

}  // namespace quv_kernels
