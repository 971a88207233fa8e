#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/chunk_coder.hpp"
#include "lane_driver.hpp"

namespace quv_test {

// The coder on lanes (run_on_lanes), the surveys and the codes of each
// round from the last lane to the first; checks the chunk size and every
// chunk's output against code_bound().
inline std::vector<std::uint8_t> code_on_lanes(common::chunk_coder& coder,
                                               std::span<const std::uint8_t> input,
                                               std::size_t chunk, std::size_t lanes) {
  EXPECT_EQ(chunk % coder.chunk_multiple(), 0U);
  lane_run run = run_on_lanes(coder, input, chunk, lanes);
  EXPECT_TRUE(run.within_bounds);
  return std::move(run.bytes);
}

}  // namespace quv_test
