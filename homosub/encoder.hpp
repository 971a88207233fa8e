#pragma once

// homosub's encoder, on the first of its kernels (kernels/kernels.hpp) that
// is worth preferring on this processor.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/kernel_table.hpp"
#include "common/key_addends.hpp"
#include "common/key_string.hpp"
#include "common/stream_coder.hpp"
#include "homosub/kernels/kernels.hpp"
#include "homosub/substitution.hpp"

namespace homosub {

// The encoder of a whole file: one code byte for every input byte that is
// not dropped. Its group counters start at 0 and its position at the file's
// start.
class encoder final : public common::stream_coder {
 public:
  using kernel = common::kernel<encode_kernel>;
  // The kernels in order of preference, the scalar one last.
  static std::span<const kernel> kernels() { return encode_kernels; }

  explicit encoder(const common::key_string& key,
                   const kernel& chosen = common::choose_kernel(kernels()));

  std::size_t code_bound(std::size_t n) const override { return n; }
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override;
  std::size_t close_bound() const override { return 0; }
  std::size_t close(std::uint8_t* /*out*/) override { return 0; }

  // How many input bytes were dropped, of how many, when any were: the
  // output cannot give them back.
  std::string end_note() const override;

  // The group counters after the bytes taken so far.
  const group_counters& counters() const { return counters_; }

 private:
  common::key_addends key_;
  encode_kernel* kernel_;
  group_counters counters_{};
  std::uint64_t taken_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace homosub
