#pragma once

// homosub's coder. It takes one kernel of its kernels() when it is built, the
// first this processor is worth running (substitution_kernels.hpp), and runs
// every span through it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/kernel_table.hpp"
#include "common/key_addends.hpp"
#include "common/key_string.hpp"
#include "common/stream_coder.hpp"
#include "homosub/substitution.hpp"
#include "homosub/substitution_kernels.hpp"

namespace homosub {

// The coder of a whole file: one code byte for every input byte that is not
// dropped. Its group counters start at 0 and its position at the file's start.
class substitution_coder final : public common::stream_coder {
 public:
  using kernel = common::kernel<substitution_kernel>;
  // Every kernel this build has, the most preferred first, scalar last.
  static std::span<const kernel> kernels();

  explicit substitution_coder(const common::key_string& key,
                              const kernel& chosen = common::choose_kernel(kernels()));

  std::size_t code_bound(std::size_t n) const override { return n; }
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override;
  std::size_t close_bound() const override { return 0; }
  std::size_t close(std::uint8_t* /*out*/) override { return 0; }

  // Input bytes taken so far, dropped bytes included, and the codes written.
  std::uint64_t bytes_read() const { return bytes_read_; }
  std::uint64_t bytes_written() const { return bytes_written_; }
  // The group counters after the bytes taken so far.
  const group_counters& counters() const { return counters_; }

  // How many input bytes were dropped, of how many, when any were: the
  // output cannot give them back.
  std::string end_note() const override;

 private:
  common::key_addends key_;
  substitution_kernel* run_;
  group_counters counters_{};
  std::uint64_t bytes_read_ = 0;
  std::uint64_t bytes_written_ = 0;
};

}  // namespace homosub
