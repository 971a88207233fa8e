#pragma once

#include <sys/stat.h>

#include <string>

namespace common {

// An output being written beside its final name. Its folder is opened once,
// when the run begins, and every later step (creating, naming, checking,
// renaming, removing) goes through that descriptor and a bare name, never
// through the typed path again: swapping a folder on the path mid-run
// changes nothing about where the run writes, renames or removes.
//
// Where the file system allows it the output starts without a name
// (O_TMPFILE), so that a kill or a crash leaves nothing and nobody can swap
// or read it before it is whole; it gets a hidden name only when complete.
// Elsewhere it is a hidden file from the start.
struct output_file {
  int folder_fd = -1;          // the output's folder
  int fd = -1;                 // the incomplete output, open for writing
  std::string name;            // the final name in the folder, one component
  std::string temp_name;       // the hidden name it stands under; empty while it has none
  struct stat identity {};     // the file the run writes, to know it again by its name
  bool name_was_free = false;  // nothing stood at `name` when the run began
};

// Opens the folder of `path` and checks that the output may take its name
// (nothing there, a file the user may replace, or a symbolic link, which is
// replaced itself; never the file `input` itself or anything that a rename
// could not replace). Then creates the output with `input`'s permission
// bits and group; where that group cannot be given, with no group or other
// bits. False, with the reason in `why`, when any of that fails; nothing is
// then left behind.
bool create_output(const std::string& path, const struct stat& input, output_file& out,
                   std::string& why);

// Gives a complete output its hidden name if it has none, closes it, checks
// that the hidden name still holds it and renames it onto its final name in
// one step. False, with the reason in `why`, when any of that fails; what
// stands at either name and is not the run's own is then left alone.
bool put_output_in_place(output_file& out, const struct stat& input, std::string& why);

}  // namespace common
