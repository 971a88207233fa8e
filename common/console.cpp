#include "common/console.hpp"

#include <cstdio>
#include <cstdlib>

namespace common {

void say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void say(std::string_view format, std::string_view name) {
  const auto at = format.find("%s");
  std::fwrite(format.data(), 1, at, stdout);
  std::fwrite(name.data(), 1, name.size(), stdout);
  const auto rest = format.substr(at + 2);
  std::fwrite(rest.data(), 1, rest.size(), stdout);
  std::fflush(stdout);
}

std::optional<std::string> read_line() {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  const ssize_t got = getline(&buffer, &capacity, stdin);
  std::optional<std::string> line;
  if (got >= 0) {
    line.emplace(buffer, static_cast<std::size_t>(got));
    if (!line->empty() && line->back() == '\n') {
      line->pop_back();
      if (!line->empty() && line->back() == '\r') {
        line->pop_back();
      }
    }
  }
  std::free(buffer);
  return line;
}

bool read_char() {
  return std::getchar() != EOF;
}

}  // namespace common
