#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "common/output_file.hpp"

namespace common {

// The input and the output of one run, open as raw file descriptors; the
// processing loop buffers them. The output is written beside output_name
// and put in place only once it is complete (output_file).
struct file_pair {
  // The folder of the typed name, opened once before anything in it: the
  // input, the output and every check on their names go through it.
  int folder_fd = -1;
  int input_fd = -1;
  struct stat input_info {};  // what input_fd is, taken once it is open
  std::string input_name;     // as typed
  std::string output_name;    // input_name with ".quv" appended, or without it
  output_file output;         // the incomplete output; output.fd is written
  // What the coder had to say once it had ended (lines), told with the
  // output in place.
  std::string end_note;
};

// What a program writes, which names its output and says what an existing
// one meets.
enum class output_kind {
  encoded,  // NAME.quv for NAME; an earlier NAME.quv is replaced
  // NAME for NAME.quv; an existing NAME, usually the original still beside
  // NAME.quv, is replaced only when the user says so at the console
  decoded,
};

// Asks for the file name until a non-empty line is typed, opens its folder,
// the input in it and then creates the incomplete output there; an existing
// output is left as it is until the run is complete. Every failure is
// reported and ends the process with status 1; it returns only with both
// files open.
file_pair open_file_pair(output_kind kind = output_kind::encoded);

// Prints the program's two banner lines and the shared two, the first of
// them saying how the output is named, and waits for Enter. Standard input
// that has ended ends the run with status 1.
void show_banner(std::string_view line1, std::string_view line2,
                 output_kind kind = output_kind::encoded);

// Puts the complete output in place (output_file), closes the input, tells
// the coder's end note on standard error, prints "Process Complete" and ends with status 0; a
// failure there is a failed write.
[[noreturn]] void finish_run(file_pair& files);

}  // namespace common
