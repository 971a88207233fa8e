/*
 * Compares the arguments in order and exits inside the loop at the first match, so callers
 * continue only when none matched.
 */
#include "common/arguments.hpp"

#include <cstdlib>
#include <span>
#include <string>

#include "common/console.hpp"

namespace common {

void answer_help_or_version(int argc, char** argv, std::string_view help) {
  const std::span<char*> arguments(argv, static_cast<std::size_t>(argc));
  // Skips the program name; with argc 0 an offset of 1 would lie past the end.
  for (const std::string_view argument : arguments.subspan(arguments.empty() ? 0 : 1)) {
    if (argument == "--help") {
      say(help);
      std::exit(0);
    }
    if (argument == "--version") {
      say(std::string(program_name()) + " " + QUV_VERSION + "\n");
      std::exit(0);
    }
  }
}

}  // namespace common
