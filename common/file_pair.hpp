#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace common {

// The input and the output of one run, open as raw file descriptors; the
// processing loop buffers them. The output is written to a new hidden file
// beside output_name and renamed onto it only once it is complete.
struct file_pair {
  int input_fd = -1;
  struct stat input_info {};  // what input_fd is, taken once it is open
  int output_fd = -1;         // the temporary output
  std::string input_name;     // as typed
  std::string output_name;    // input_name with ".quv" appended, or without it
  std::string temp_name;      // the temporary output's path
};

// What a program writes, which names its output and says what an existing
// one meets.
enum class output_kind {
  encoded,  // NAME.quv for NAME; an earlier NAME.quv is replaced
  // NAME for NAME.quv; an existing NAME, usually the original still beside
  // NAME.quv, is replaced only when the user says so at the console
  decoded,
};

// Asks for the file name until a non-empty line is typed, opens the input
// and then creates the temporary output; an existing output is left as it
// is until the run is complete. Every failure is reported and ends the process with
// status 1; it returns only with both files open.
file_pair open_file_pair(output_kind kind = output_kind::encoded);

// Prints the program's two banner lines and the shared two, the first of
// them saying how the output is named, and waits for Enter. Standard input
// that has ended ends the run with status 1.
void show_banner(std::string_view line1, std::string_view line2,
                 output_kind kind = output_kind::encoded);

// Closes both files, renames the temporary output onto output_name, prints
// "Process Complete" and ends with status 0; a close or a rename that fails
// is a failed write.
[[noreturn]] void finish_run(file_pair& files);

}  // namespace common
