#pragma once

#include <string_view>

namespace common {

// --help and --version are the only arguments the programs read: the first
// of them that is given is answered on standard output and ends the process
// with status 0. Every other argument is ignored, and the dialogue runs.
// `help` is the program's usage text, ending in a line end.
void answer_help_or_version(int argc, char** argv, std::string_view help);

}  // namespace common
