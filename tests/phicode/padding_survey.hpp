#pragma once

// Real files through phicode's coder and decoder, in chunks as the programs
// read them: which come back byte for byte, and whether the coder's warning
// (round_trip_check) came exactly where one did not.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/key_string.hpp"
#include "phicode/encoder.hpp"
#include "phicode/padding.hpp"
#include "phicode/decoder.hpp"

namespace phicode_test {

struct file_trip {
  bool read = false;  // false: the file could not be read, and was left out
  bool exact = false;
  bool warned = false;
  std::uint64_t size = 0;
  std::uint64_t given_back = 0;
};

// Streams `path` through the coder and straight into the decoder, comparing
// what comes out with what went in.
inline file_trip trip_file(const std::string& path, const common::key_string& key) {
  file_trip trip;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return trip;
  }
  constexpr std::size_t chunk = std::size_t{1} << 20;
  phicode::block_coder coder(key);
  phicode::round_trip_check checked(coder);
  phicode::unblock_coder decoder(key);
  const auto input = std::make_unique<std::uint8_t[]>(chunk);
  std::vector<std::uint8_t> coded(checked.code_bound(chunk) + checked.close_bound());
  std::vector<std::uint8_t> plain(decoder.code_bound(coded.size()) + decoder.close_bound());
  std::vector<std::uint8_t> waiting;  // read, not yet given back
  bool same = true;
  const auto compare = [&](std::size_t count) {
    const std::size_t n = std::min(count, waiting.size());
    same = same && n == count && std::equal(plain.begin(), plain.begin() + n, waiting.begin());
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(n));
    trip.given_back += count;
  };
  for (;;) {
    const ssize_t got = ::read(fd, input.get(), chunk);
    if (got < 0) {
      ::close(fd);
      return trip;
    }
    if (got == 0) {
      break;
    }
    const auto n = static_cast<std::size_t>(got);
    trip.size += n;
    waiting.insert(waiting.end(), input.get(), input.get() + n);
    const std::size_t c = checked.code({input.get(), n}, coded.data());
    compare(decoder.code({coded.data(), c}, plain.data()));
  }
  ::close(fd);
  const std::size_t c = checked.close(coded.data());
  compare(decoder.code({coded.data(), c}, plain.data()));
  compare(decoder.close(plain.data()));
  trip.read = !decoder.failure();
  trip.exact = same && waiting.empty();
  trip.warned = !checked.end_note().empty();
  return trip;
}

struct survey {
  std::uint64_t files = 0;
  std::uint64_t exact = 0;
  std::uint64_t warned_wrongly = 0;  // a warning without a miss, or a miss without one
  std::vector<std::string> missed;   // the first few

  void add(const std::string& path, const file_trip& trip) {
    ++files;
    exact += trip.exact ? 1 : 0;
    warned_wrongly += trip.warned == trip.exact ? 1 : 0;
    if (!trip.exact && missed.size() < 20) {
      missed.push_back(path + " (" + std::to_string(trip.size) + " bytes, given back " +
                       std::to_string(trip.given_back) + ")");
    }
  }
  double share() const { return files == 0 ? 0.0 : static_cast<double>(exact) / files; }
};

inline bool is_regular(const std::filesystem::directory_entry& entry) {
  std::error_code error;
  return entry.is_regular_file(error) && !entry.is_symlink(error);
}

}  // namespace phicode_test
