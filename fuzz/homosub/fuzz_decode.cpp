// Feeds arbitrary codes and keys to the decoder on each of its kernels that
// this processor runs, in spans of two sizes. Nothing may crash; every
// kernel and span size gives the same verdict and bytes; whatever decodes
// gives one kept byte per code, and where it needed no drop place and left
// nothing in doubt it codes back to the same codes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "homosub/decoder.hpp"
#include "homosub/encoder.hpp"
#include "tests/support/code_in_pieces.hpp"

using homosub_fuzz::require;

namespace {

struct verdict {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> failure;
  std::uint64_t drop_places = 0;
  std::uint64_t in_doubt = 0;

  bool operator==(const verdict&) const = default;
};

verdict decode(const common::key_string& key, const common::kernel<homosub::decode_kernel>& k,
               std::span<const std::uint8_t> coded, std::size_t span) {
  homosub::unsubstitution_coder coder(key, k);
  quv_test::coded result = quv_test::code_in_pieces(coder, coded, span);
  require(result.within_bounds);
  // After a failure nothing more is written.
  std::vector<std::uint8_t> after(coder.close_bound() + 1);
  if (coder.failure()) {
    require(coder.close(after.data()) == 0);
    return {{}, coder.failure(), 0, 0};
  }
  return {std::move(result.bytes), std::nullopt, coder.report().drop_places,
          coder.report().bytes_in_doubt};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  homosub_fuzz::fuzz_input input(data, size);
  // Any key at all, codes 0 and 13 included.
  std::array<std::uint8_t, common::key_string::max_length> codes{};
  const std::size_t length = input.byte() % (common::key_string::max_length + 1);
  for (std::uint8_t& code : codes) {
    code = input.byte();
  }
  const common::key_string key(std::span<const std::uint8_t>(codes.data(), length));
  const std::size_t span = 1 + input.word() % 4097;
  const std::span<const std::uint8_t> coded = input.rest();

  std::optional<verdict> first;
  for (const common::kernel<homosub::decode_kernel>& k : homosub::unsubstitution_coder::kernels()) {
    if (!common::can_run(k.needs)) {
      continue;
    }
    for (const std::size_t piece : {span, 4098 - span}) {
      verdict v = decode(key, k, coded, piece);
      if (!first) {
        first = std::move(v);
      } else {
        require(v == *first);
      }
    }
  }

  if (!first->failure) {
    require(first->bytes.size() == coded.size());
    for (const std::uint8_t value : first->bytes) {
      require(!homosub_fuzz::is_dropped(value));
    }
    // A decoding may keep a group's turn open where another that fitted
    // differed, and then counts those bytes as in doubt: only one with
    // neither drops nor doubt must code back to the same codes.
    if (first->drop_places == 0 && first->in_doubt == 0) {
      homosub::encoder coder(key);
      require(quv_test::code_in_pieces(coder, first->bytes).bytes ==
              std::vector<std::uint8_t>(coded.begin(), coded.end()));
    }
  }
  return 0;
}
