#pragma once

// homosub's coder with unhomosub's decoder run on the codes it writes, from
// the first dropped byte on, so that homosub can say, while the original
// still exists, whether unhomosub will give the kept bytes back exactly.
// Where nothing is dropped the decoder never starts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/key_string.hpp"
#include "common/stream_coder.hpp"
#include "homosub/decoder.hpp"
#include "homosub/encoder.hpp"

namespace homosub {

class checked_coder final : public common::stream_coder {
 public:
  explicit checked_coder(const common::key_string& key);

  std::size_t code_bound(std::size_t n) const override { return encoder_.code_bound(n); }
  std::size_t code(std::span<const std::uint8_t> in, std::uint8_t* out) override;
  std::size_t close_bound() const override { return 0; }
  std::size_t close(std::uint8_t* out) override;

  // What unhomosub will do with the codes written, once closed: nullopt
  // where nothing was checked (a null key, or nothing dropped: then the
  // kept bytes come back exactly).
  struct verdict {
    std::optional<std::string> failure;
    std::uint64_t bytes_in_doubt = 0;
    std::uint64_t kept = 0;
  };
  std::optional<verdict> decoder_verdict() const;

  // The encoder's note, and under a key where bytes were dropped, what
  // unhomosub will give back.
  std::string end_note() const override;

 private:
  void check(const std::uint8_t* codes, std::size_t count);
  static constexpr std::size_t check_piece = 4096;

  common::key_string key_;
  homosub::encoder encoder_;
  std::unique_ptr<unsubstitution_coder> decoder_;
  std::vector<std::uint8_t> decoded_;
  // While nothing has been dropped: the codes from the file's start, as long
  // as the decoder would decode them again (it then starts there), and the
  // last codes written, for the decoder to take up from.
  std::vector<std::uint8_t> first_codes_;
  std::vector<std::uint8_t> last_codes_;
  std::uint64_t taken_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace homosub
