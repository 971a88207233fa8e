#pragma once

// Text files of this machine for the tests, and fixtures of the hard cases.

#include <cstdint>
#include <string>
#include <vector>

namespace homosub_test {

struct text_file {
  std::string name;
  std::vector<std::uint8_t> content;
};

// A file's first `limit` bytes; gzip files unpacked.
text_file read_text(const std::string& path, std::size_t limit);
// Up to `count` regular files of `folder` ending in `suffix`, spread evenly
// over the folder's sorted list.
std::vector<text_file> files_in(const std::string& folder, const std::string& suffix,
                                std::size_t count, std::size_t limit);
std::vector<text_file> changelogs(std::size_t count, std::size_t limit);
std::vector<text_file> json_files(std::size_t count, std::size_t limit);
// Small texts that show each hard case: UTF-8 letters, backslash-heavy
// troff, code's brackets and braces, dense drops at the end.
std::vector<text_file> fixtures();

}  // namespace homosub_test
