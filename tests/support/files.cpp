/*
 * Gives tests a private folder on disk and small helpers to fill and inspect it. A scratch_dir
 * makes its folder on construction and deletes the tree on destruction, so paths taken from it are
 * good only while it lives. The helpers keep no state and work on any path; those that write, read
 * or take a mode throw std::runtime_error on failure.
 */
#include "files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quv_test {

namespace {
std::string temp_base() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr ? base : "/tmp";
}
}  // namespace

scratch_dir::scratch_dir() : scratch_dir(temp_base()) {}

scratch_dir::scratch_dir(const std::string& base) {
  // mkdtemp needs the six X's at the end and overwrites them in place, so pattern holds the real
  // name afterwards.
  std::string pattern = base + "/quv-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp");
  }
  path_ = pattern;
}

scratch_dir::~scratch_dir() {
  // The error_code overloads keep a failed cleanup from throwing out of the destructor.
  std::error_code ignored;
  // A test may take write permission away; give it back so that all goes.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

void write_sparse_file(const std::string& path, off_t size) {
  // Emptying the file first means truncate only extends it, so no old content survives.
  write_file(path, {});
  if (::truncate(path.c_str(), size) != 0) {
    throw std::runtime_error("cannot size " + path);
  }
}

bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  struct stat info {};
  // A dangling link counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

mode_t file_mode(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    throw std::runtime_error("cannot stat " + path);
  }
  // Drops the file type bits: 0100644 gives 0644.
  return info.st_mode & 07777;
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quv_test
