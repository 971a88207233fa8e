#pragma once

#include <sys/stat.h>

#include <string>

namespace common {

// An output being written beside its final name. Every step on it
// (checking the name, creating, naming, renaming, removing) goes through the
// descriptor of the run's one folder, opened when the name was typed, and a
// bare name, never through the typed path again: swapping a folder on the
// path mid-run changes nothing about where the run writes, renames or
// removes.
//
// Where the file system allows it the output starts without a name
// (O_TMPFILE), so that a kill or a crash leaves nothing and nobody can swap
// or read it before it is whole. Complete, it is linked straight to a name
// that is free, and gets a hidden name only to be renamed over an earlier
// output. Elsewhere it is a hidden file from the start.
struct output_file {
  int folder_fd = -1;          // the run's folder; not owned
  std::string name;            // the final name in the folder, one component
  int fd = -1;                 // the incomplete output, open for writing
  std::string temp_name;       // the hidden name it stands under; empty while it has none
  struct stat identity {};     // the file the run writes, to know it again by its name
  bool name_was_free = false;  // nothing stood at `name` when the run began
  // What the final step does to a file that took the free name during the
  // run: replace it (an encoder's output) or leave it and fail (a decoder's,
  // whose user was never asked about it).
  bool replaces_newcomer = true;
};

// Checks that the output may take `out.name` in `out.folder_fd`: nothing
// there, a file the user may replace, or a symbolic link, which is replaced
// itself; never the file `input` itself or anything that a rename could not
// replace. Records whether the name is free. False, with the reason in
// `why`, when it may not.
bool check_output_name(output_file& out, const struct stat& input, std::string& why);

// Creates the incomplete output of a checked name with `input`'s permission
// bits and group; where that group cannot be given, with no group or other
// bits. `shown_name` is the output's name as messages give it. False, with
// the reason in `why`, when that fails; nothing is then left behind.
bool create_output(output_file& out, const std::string& shown_name, const struct stat& input,
                   std::string& why);

// Closes a complete output and puts it at its final name: linked or renamed
// onto a name that was free without replacing anything, or given a hidden
// name and renamed over the earlier output in one step. False, with the
// reason in `why`, when any of that fails; what stands at either name and is
// not the run's own is then left alone.
bool put_output_in_place(output_file& out, const struct stat& input, std::string& why);

}  // namespace common
