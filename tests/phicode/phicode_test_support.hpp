#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "code_in_pieces.hpp"
#include "common/cpu_features.hpp"
#include "common/key_string.hpp"
#include "phicode/decoder.hpp"
#include "phicode/encoder.hpp"
#include "phicode/representation_table.hpp"
#include "test_random.hpp"
#include "tests/phicode/phicode_reference.hpp"

namespace phicode_test {

using quv_test::make_key;
using quv_test::random_bytes;
using quv_test::random_key;
using quv_test::seed_note;
using quv_test::test_seed;

using bytes = std::vector<std::uint8_t>;

// A row written as the set of its 1 digits, as {1, 4} for 1 + 5.
inline phicode::representation_row row_of(std::initializer_list<std::int32_t> indices) {
  phicode::representation_row row{};
  for (const std::int32_t index : indices) {
    row[static_cast<std::size_t>(index)] = 1;
  }
  return row;
}

inline std::string show(const phicode::representation_row& row) {
  std::string text = "{";
  for (std::size_t k = 0; k < row.size(); ++k) {
    if (row[k] != 0) {
      text += (text.size() > 1 ? ", " : "") + std::to_string(k) + (row[k] == 1 ? "" : "?");
    }
  }
  return text + "}";
}

// The kernels of a table that this processor runs; the kernel table test
// names those it skips.
template <class Kernel>
std::vector<const Kernel*> runnable(std::span<const Kernel> table) {
  std::vector<const Kernel*> kernels;
  for (const Kernel& k : table) {
    if (common::can_run(k.needs)) {
      kernels.push_back(&k);
    }
  }
  return kernels;
}

inline std::vector<const phicode::block_coder::kernel*> coder_kernels() {
  return runnable(phicode::block_coder::kernels());
}
inline std::vector<const phicode::unblock_coder::kernel*> decoder_kernels() {
  return runnable(phicode::unblock_coder::kernels());
}

// The coder driven the way the processing loop drives it: spans of `piece`
// bytes (all at once for 0), then close(); on the kernel it would choose
// unless one is given.
inline bytes encode(std::span<const std::uint8_t> input, const common::key_string& key,
                    std::size_t piece = 0, const phicode::block_coder::kernel* kernel = nullptr) {
  phicode::block_coder coder(
      key, kernel ? *kernel : common::choose_kernel(phicode::block_coder::kernels()));
  quv_test::coded result = quv_test::code_in_pieces(coder, input, piece);
  EXPECT_TRUE(result.within_bounds) << "a span wrote past its bound";
  return std::move(result.bytes);
}

// The rules themselves: flip, advance, pack, mix by the output offset.
inline bytes encode_by_rules(std::span<const std::uint8_t> input, const common::key_string& key) {
  return phicode_reference::encode(input, key);
}

// What the decoder made of `coded`: the bytes it wrote, its verdict and how
// it ended (the lengths the output has and could have had).
struct decoding {
  bytes plain;
  std::optional<std::string> failure;
  std::optional<phicode::given_back> ending;
};

inline decoding decode(std::span<const std::uint8_t> coded, const common::key_string& key,
                       std::size_t piece = 0,
                       const phicode::unblock_coder::kernel* kernel = nullptr) {
  phicode::unblock_coder decoder(
      key, kernel ? *kernel : common::choose_kernel(phicode::unblock_coder::kernels()));
  quv_test::coded result = quv_test::code_in_pieces(decoder, coded, piece);
  EXPECT_TRUE(result.within_bounds) << "a span wrote past its bound";
  return {std::move(result.bytes), decoder.failure(), decoder.ending()};
}

}  // namespace phicode_test
