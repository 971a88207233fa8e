#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/stream_coder.hpp"

// Drives a coder the way the processing loop does: spans of the input in
// file order, then close(). No test framework: the fuzz targets use it too.
namespace quv_test {

struct coded {
  std::vector<std::uint8_t> bytes;
  bool within_bounds = true;  // no code() or close() said it wrote past its bound
};

// `next_size(done, left)` gives the size of the next span, 1 to `left`
// (anything outside that takes the rest at once). Each span is coded into a
// buffer of exactly code_bound() bytes, so that a sanitizer sees a write past
// it.
template <class NextSize>
coded code_in_pieces_by(common::stream_coder& coder, std::span<const std::uint8_t> input,
                        NextSize next_size) {
  coded result;
  std::vector<std::uint8_t> buffer;
  const auto take = [&](std::size_t written) {
    result.within_bounds = result.within_bounds && written <= buffer.size();
    result.bytes.insert(
        result.bytes.end(), buffer.begin(),
        buffer.begin() + static_cast<std::ptrdiff_t>(std::min(written, buffer.size())));
  };
  for (std::size_t done = 0; done < input.size();) {
    const std::size_t left = input.size() - done;
    std::size_t size = next_size(done, left);
    if (size == 0 || size > left) {
      size = left;
    }
    buffer.resize(coder.code_bound(size));
    take(coder.code(input.subspan(done, size), buffer.data()));
    done += size;
  }
  buffer.resize(coder.close_bound());
  take(coder.close(buffer.data()));
  return result;
}

// Spans of `span_size` bytes (the last one shorter); 0 codes the input in one
// go.
inline coded code_in_pieces(common::stream_coder& coder, std::span<const std::uint8_t> input,
                            std::size_t span_size = 0) {
  return code_in_pieces_by(
      coder, input, [span_size](std::size_t /*done*/, std::size_t /*left*/) { return span_size; });
}

}  // namespace quv_test
