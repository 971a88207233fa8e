/*
 * Builds one kernel_case per digitweave encoder kernel, then one per decoder kernel. Each case
 * bundles three closures: one makes the coder's input from plain bytes, one runs a coder fixed to
 * that kernel, and one gives the expected output. All three ignore the key, so keyed is false.
 */
#include "digitweave/decoder.hpp"
#include "digitweave/encoder.hpp"
#include "kernel_case.hpp"
#include "tests/digitweave/weave_reference.hpp"

namespace quv_kernels {

// digitweave's kernels against the rule-by-rule weave, and undigitweave's
// against the rule-by-rule way back, on the reference's woven bytes.
std::vector<kernel_case> digitweave_cases() {
  std::vector<kernel_case> cases;
  for (const digitweave::encoder::kernel& k : digitweave::encoder::kernels()) {
    cases.push_back(
        {"digitweave", std::string(k.name), k.needs, false,
         [](std::span<const std::uint8_t> plain, const common::key_string&) {
           return bytes(plain.begin(), plain.end());
         },
         [&k](std::span<const std::uint8_t> in, std::size_t span, const common::key_string&) {
           // A fresh coder per call keeps state left by one run out of the next. The closure holds
           // k by reference, so the kernel table must outlive the returned cases.
           digitweave::encoder coder(k);
           return code_in_spans(coder, in, span);
         },
         [](std::span<const std::uint8_t> in, const common::key_string&) {
           return digitweave_reference::weave(in).out;
         }});
  }
  for (const digitweave::decoder::kernel& k : digitweave::decoder::kernels()) {
    // The closing true sets decodes, which also enters kernels not named scalar into the test on
    // undecodable input.
    cases.push_back(
        {"undigitweave", std::string(k.name), k.needs, false,
         [](std::span<const std::uint8_t> plain, const common::key_string&) {
           return digitweave_reference::weave(plain).out;
         },
         [&k](std::span<const std::uint8_t> in, std::size_t span, const common::key_string&) {
           digitweave::decoder coder(k);
           return code_in_spans(coder, in, span);
         },
         [](std::span<const std::uint8_t> in, const common::key_string&) {
           return digitweave_reference::unweave(in).out;
         },
         true});
  }
  return cases;
}

}  // namespace quv_kernels
