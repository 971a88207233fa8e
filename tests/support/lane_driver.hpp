#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "common/chunk_coder.hpp"

namespace quv_test {

// In which order the lanes of a round (n chunks in flight) take their
// surveys and their codes: the k-th goes to lane (k + shift) mod n, counted
// from the last lane when reversed.
struct lane_order {
  std::size_t survey_shift = 0;
  std::size_t code_shift = 0;
  bool reversed = true;

  std::size_t lane(std::size_t k, std::size_t shift, std::size_t n) const {
    const std::size_t at = (k + shift) % n;
    return reversed ? n - 1 - at : at;
  }
};

struct lane_run {
  std::vector<std::uint8_t> bytes;
  bool within_bounds = true;  // no chunk's code() said it wrote past code_bound()
};

// Drives a chunk coder the way the processing loop may: the input in chunks
// of `chunk` bytes (a multiple of chunk_multiple()), `lanes` of them in
// flight at a time, the surveys and the codes of each round in `order`, the
// turns in file order, so that a step that leans on another lane's state,
// or on steps of its own lane run in between, shows. Each chunk codes into
// a buffer of exactly code_bound() bytes, so that a sanitizer sees a write
// past it. No test framework: the fuzz targets use it too.
inline lane_run run_on_lanes(common::chunk_coder& coder, std::span<const std::uint8_t> input,
                             std::size_t chunk, std::size_t lanes, lane_order order = {}) {
  coder.make_lanes(lanes);
  lane_run run;
  std::vector<std::vector<std::uint8_t>> coded(lanes);
  for (std::size_t first = 0; first < input.size(); first += chunk * lanes) {
    std::vector<std::span<const std::uint8_t>> chunks;
    for (std::size_t at = first; at < input.size() && chunks.size() < lanes; at += chunk) {
      chunks.push_back(input.subspan(at, std::min(chunk, input.size() - at)));
    }
    const std::size_t n = chunks.size();
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t lane = order.lane(k, order.survey_shift, n);
      coder.survey(lane, chunks[lane]);
    }
    for (std::size_t lane = 0; lane < n; ++lane) {
      coder.turn(lane, chunks[lane]);
    }
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t lane = order.lane(k, order.code_shift, n);
      coded[lane].assign(coder.code_bound(chunks[lane].size()), 0);
      const std::size_t written = coder.code(lane, chunks[lane], coded[lane].data());
      run.within_bounds = run.within_bounds && written <= coded[lane].size();
      coded[lane].resize(std::min(written, coded[lane].size()));
    }
    for (std::size_t lane = 0; lane < n; ++lane) {
      run.bytes.insert(run.bytes.end(), coded[lane].begin(), coded[lane].end());
    }
  }
  std::vector<std::uint8_t> tail(coder.close_bound());
  tail.resize(coder.close(tail.data()));
  run.bytes.insert(run.bytes.end(), tail.begin(), tail.end());
  return run;
}

}  // namespace quv_test
