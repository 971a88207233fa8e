#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

#include "common/chunk_coder.hpp"
#include "tests/support/lane_driver.hpp"

namespace quv_fuzz {

// The coder on lanes (quv_test::run_on_lanes) with a chunk size, a number
// of lanes and an order of surveys and codes that `seed` picks.
inline std::vector<std::uint8_t> code_on_lanes(common::chunk_coder& coder,
                                               std::span<const std::uint8_t> input,
                                               std::uint64_t seed) {
  seed = seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
  const std::size_t chunk = (1 + (seed >> 8) % 97) * coder.chunk_multiple();
  const std::size_t lanes = 1 + (seed >> 24) % 6;
  const quv_test::lane_order order{(seed >> 32) % lanes, (seed >> 40) % lanes, false};
  quv_test::lane_run run = quv_test::run_on_lanes(coder, input, chunk, lanes, order);
  if (!run.within_bounds) {
    std::abort();
  }
  return std::move(run.bytes);
}

}  // namespace quv_fuzz
