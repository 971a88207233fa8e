#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "common/chunk_coder.hpp"

namespace quv_test {

// Drives a chunk coder the way the processing loop may: the input in chunks
// of `chunk` bytes (a multiple of chunk_multiple()), `lanes` of them in
// flight at a time. Within each round the surveys and the codes run from
// the last lane to the first, the turns in file order, so that a step that
// leans on another lane's state, or on steps of its own lane run in between,
// shows. Checks every chunk's output against code_bound().
inline std::vector<std::uint8_t> code_on_lanes(common::chunk_coder& coder,
                                               std::span<const std::uint8_t> input,
                                               std::size_t chunk, std::size_t lanes) {
  EXPECT_EQ(chunk % coder.chunk_multiple(), 0U);
  coder.make_lanes(lanes);
  std::vector<std::uint8_t> out;
  std::vector<std::vector<std::uint8_t>> coded(lanes);
  for (std::size_t round = 0; round * chunk * lanes < input.size(); ++round) {
    std::vector<std::span<const std::uint8_t>> chunks;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      const std::size_t at = (round * lanes + lane) * chunk;
      if (at < input.size()) {
        chunks.push_back(input.subspan(at, std::min(chunk, input.size() - at)));
      }
    }
    for (std::size_t lane = chunks.size(); lane-- > 0;) {
      coder.survey(lane, chunks[lane]);
    }
    for (std::size_t lane = 0; lane < chunks.size(); ++lane) {
      coder.turn(lane, chunks[lane]);
    }
    for (std::size_t lane = chunks.size(); lane-- > 0;) {
      coded[lane].assign(coder.code_bound(chunks[lane].size()), 0);
      const std::size_t written = coder.code(lane, chunks[lane], coded[lane].data());
      EXPECT_LE(written, coded[lane].size());
      coded[lane].resize(written);
    }
    for (std::size_t lane = 0; lane < chunks.size(); ++lane) {
      out.insert(out.end(), coded[lane].begin(), coded[lane].end());
    }
  }
  std::vector<std::uint8_t> tail(coder.close_bound());
  tail.resize(coder.close(tail.data()));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace quv_test
