/*
 * Lists the homosub encoder's kernels as test cases and joins them with those of
 * homosub_decoder_cases() into the list that all_cases() takes.
 */
#include <vector>

#include "homosub/encoder.hpp"
#include "homosub_cases.hpp"
#include "tests/homosub/substitution_reference.hpp"

namespace quv_kernels {

// Every kernel of the encoder, each against the byte-at-a-time reference.
std::vector<kernel_case> homosub_encoder_cases() {
  std::vector<kernel_case> cases;
  for (const homosub::encoder::kernel& k : homosub::encoder::kernels()) {
    // decodes is left out and so stays false, which keeps these cases out of the test on
    // undecodable input.
    cases.push_back({
        .coder = "homosub",
        .kernel = std::string(k.name),
        .needs = k.needs,
        .keyed = true,
        .input =
            [](std::span<const std::uint8_t> plain, const common::key_string& /*key*/) {
              return bytes(plain.begin(), plain.end());
            },
        .code =
            [&k](std::span<const std::uint8_t> in, std::size_t span,
                 const common::key_string& key) {
              homosub::encoder coder(key, k);
              return code_in_spans(coder, in, span);
            },
        .reference = homosub_reference::encode,
    });
  }
  return cases;
}

std::vector<kernel_case> homosub_cases() {
  std::vector<kernel_case> cases = homosub_encoder_cases();
  // Appended after the encoder's cases, not mixed in: the kernel report starts a new group
  // whenever the coder name changes.
  for (kernel_case& c : homosub_decoder_cases()) {
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace quv_kernels
