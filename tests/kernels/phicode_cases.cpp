/*
 * Turns the kernel tables of phicode's block_coder and unblock_coder into test cases, encoder
 * first. A case's input, code and reference closures must be called with the same key, since the
 * expected bytes are worked out apart from the coder's run.
 */
#include "common/kernel_table.hpp"
#include "kernel_case.hpp"
#include "phicode/decoder.hpp"
#include "phicode/encoder.hpp"
#include "tests/phicode/phicode_reference.hpp"

namespace quv_kernels {

// phicode's kernels against its rules, and the decoder's kernels against the
// rules read backwards (on the rules' own encoding of the plain bytes).
std::vector<kernel_case> phicode_cases() {
  std::vector<kernel_case> cases;
  for (const phicode::block_coder::kernel& k : phicode::block_coder::kernels()) {
    cases.push_back({
        "phicode",
        std::string(k.name),
        k.needs,
        true,
        [](std::span<const std::uint8_t> plain, const common::key_string&) {
          return bytes(plain.begin(), plain.end());
        },
        [&k](std::span<const std::uint8_t> in, std::size_t span, const common::key_string& key) {
          phicode::block_coder coder(key, k);
          // In spans of 4097 bytes, a 12308-byte input comes as three full spans and one of 17.
          // These are odd sizes, so a pair of bytes can straddle an edge and the coder must carry
          // its first byte over.
          return code_in_spans(coder, in, span);
        },
        [](std::span<const std::uint8_t> in, const common::key_string& key) {
          return phicode_reference::encode(in, key);
        },
    });
  }
  for (const phicode::unblock_coder::kernel& k : phicode::unblock_coder::kernels()) {
    cases.push_back({
        "unphicode",
        std::string(k.name),
        k.needs,
        true,
        [](std::span<const std::uint8_t> plain, const common::key_string& key) {
          return phicode_reference::encode(plain, key);
        },
        [&k](std::span<const std::uint8_t> in, std::size_t span, const common::key_string& key) {
          phicode::unblock_coder coder(key, k);
          return code_in_spans(coder, in, span);
        },
        [](std::span<const std::uint8_t> in, const common::key_string& key) {
          // Worked out from the encoded bytes alone, as a case keeps no copy of the plain bytes
          // behind them.
          return phicode_reference::decode(in, key).plain;
        },
        true,
    });
  }
  return cases;
}

}  // namespace quv_kernels
