#include <algorithm>
#include <iterator>

#include "homosub/decoder.hpp"
#include "homosub/encoder.hpp"
#include "homosub_cases.hpp"
#include "tests/homosub/unsubstitution.hpp"

namespace quv_kernels {
namespace {

// The plain bytes without those homosub drops, encoded: the codes then stand
// at consecutive offsets, so the decoding is exact.
bytes encode_kept(std::span<const std::uint8_t> plain, const common::key_string& key) {
  bytes kept;
  std::copy_if(plain.begin(), plain.end(), std::back_inserter(kept), [](std::uint8_t value) {
    return homosub::substitution_table[value].kind != homosub::entry_kind::dropped;
  });
  homosub::encoder coder(key);
  bytes coded(coder.code_bound(kept.size()));
  coded.resize(coder.code(kept, coded.data()));
  return coded;
}

// The test decoder, a code at a time by the table: owner, turn, key code.
bytes decode_by_codes(std::span<const std::uint8_t> coded, const common::key_string& key) {
  return homosub::unsubstitute(coded, key).bytes;
}

}  // namespace

std::vector<kernel_case> homosub_decoder_cases() {
  std::vector<kernel_case> cases;
  for (const common::kernel<homosub::straight_kernel>& k :
       homosub::unsubstitution_coder::kernels()) {
    cases.push_back(
        {"unhomosub", std::string(k.name), k.needs, true, encode_kept,
         [&k](std::span<const std::uint8_t> in, std::size_t span, const common::key_string& key) {
           homosub::unsubstitution_coder coder(key, k);
           return code_in_spans(coder, in, span);
         },
         decode_by_codes, true});
  }
  return cases;
}

}  // namespace quv_kernels
