#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quv_test {

// A fresh folder for one test, removed with everything in it afterwards.
class scratch_dir {
 public:
  scratch_dir();
  // In `base` instead of $TMPDIR or /tmp.
  explicit scratch_dir(const std::string& base);
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

using bytes = std::vector<std::uint8_t>;

void write_file(const std::string& path, const bytes& content);
// A file of `size` zero bytes that takes no disk: a hole from start to end.
void write_sparse_file(const std::string& path, off_t size);
bytes read_file(const std::string& path);
bool file_exists(const std::string& path);  // the name itself, links not followed
// The permission, set-id and sticky bits of the name itself.
mode_t file_mode(const std::string& path);
// The names in `folder`, hidden ones too, in order.
std::vector<std::string> folder_names(const std::string& folder);

}  // namespace quv_test
