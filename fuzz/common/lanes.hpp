#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/chunk_coder.hpp"

namespace quv_fuzz {

// Drives a chunk coder the way the processing loop may: chunks of a size
// and on a number of lanes that `seed` picks, the surveys and the codes of
// each round in an order it picks too, the turns in file order. Each chunk
// codes into a buffer of exactly code_bound() bytes, so that the sanitizer
// sees a write past it.
inline std::vector<std::uint8_t> code_on_lanes(common::chunk_coder& coder,
                                               std::span<const std::uint8_t> input,
                                               std::uint64_t seed) {
  seed = seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
  const std::size_t chunk = (1 + (seed >> 8) % 97) * coder.chunk_multiple();
  const std::size_t lanes = 1 + (seed >> 24) % 6;
  const std::size_t survey_shift = (seed >> 32) % lanes;
  const std::size_t code_shift = (seed >> 40) % lanes;
  coder.make_lanes(lanes);
  std::vector<std::uint8_t> out;
  std::vector<std::vector<std::uint8_t>> coded(lanes);
  for (std::size_t first = 0; first < input.size(); first += chunk * lanes) {
    std::vector<std::span<const std::uint8_t>> chunks;
    for (std::size_t at = first; at < input.size() && chunks.size() < lanes; at += chunk) {
      chunks.push_back(input.subspan(at, std::min(chunk, input.size() - at)));
    }
    const std::size_t n = chunks.size();
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t lane = (k + survey_shift) % n;
      coder.survey(lane, chunks[lane]);
    }
    for (std::size_t lane = 0; lane < n; ++lane) {
      coder.turn(lane, chunks[lane]);
    }
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t lane = (k + code_shift) % n;
      coded[lane].assign(coder.code_bound(chunks[lane].size()), 0);
      const std::size_t written = coder.code(lane, chunks[lane], coded[lane].data());
      if (written > coded[lane].size()) {
        std::abort();
      }
      coded[lane].resize(written);
    }
    for (std::size_t lane = 0; lane < n; ++lane) {
      out.insert(out.end(), coded[lane].begin(), coded[lane].end());
    }
  }
  std::vector<std::uint8_t> tail(coder.close_bound());
  tail.resize(coder.close(tail.data()));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace quv_fuzz
