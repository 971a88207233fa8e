#pragma once

#include <string>
#include <string_view>

namespace common {

// The input and the output of one run, open as raw file descriptors; the
// processing loop buffers them.
struct file_pair {
  int input_fd = -1;
  int output_fd = -1;
  std::string input_name;   // as typed
  std::string output_name;  // input_name with ".quv" appended
};

// Asks for the file name until a non-empty line is typed, opens the input
// and then the output. Every failure is reported and ends the process with
// status 1; it returns only with both files open.
file_pair open_file_pair();

// Prints the program's two banner lines and the shared two, and waits for
// Enter. Standard input that has ended ends the run with status 1.
void show_banner(std::string_view line1, std::string_view line2);

// Closes both files, prints "Process Complete" and ends with status 0; a
// close that fails is a failed write.
[[noreturn]] void finish_run(file_pair& files);

}  // namespace common
