/*
 * Gathers sample texts for the tests, from files installed on the machine and from literals built
 * in here. The folder functions first list candidate paths, then spread sorts them, picks some at
 * even steps and reads each through read_text, which unpacks .gz files by way of gzip. A folder
 * that cannot be opened or a file that cannot be read leads to fewer results, not to an error, so
 * callers must be ready for an empty list.
 */
#include "real_text.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace homosub_test {
namespace {

namespace fs = std::filesystem;

// The size test must come first, as the subtraction would wrap for a suffix longer than s. An
// empty suffix matches every string, which is how files_in takes files of any name.
bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Gives at most limit unpacked bytes, and an empty result if the pipe cannot be opened; gzip's
// messages are discarded.
std::vector<std::uint8_t> unpacked(const std::string& path, std::size_t limit) {
  std::vector<std::uint8_t> content;
  const std::string command = "gzip -dc '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return content;
  }
  std::vector<std::uint8_t> buffer(65536);
  while (content.size() < limit) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe);
    if (got == 0) {
      break;
    }
    content.insert(content.end(), buffer.begin(),
                   buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
  // When the loop stopped at the limit, gzip may still be writing; closing the pipe ends that, so
  // its exit status says nothing useful here.
  pclose(pipe);
  // The last read can overshoot: with a limit of 16384 a single read may bring 65536 bytes. Taking
  // the minimum keeps a shorter text from being padded with zeros.
  content.resize(std::min(content.size(), limit));
  return content;
}

std::vector<text_file> spread(std::vector<std::string> paths, std::size_t count,
                              std::size_t limit) {
  // Directory order is unspecified, so sorting makes the choice repeatable for the same set of
  // files.
  std::sort(paths.begin(), paths.end());
  std::vector<text_file> files;
  // Ten paths and a count of 3 give step 3, so indexes 0, 3 and 6 are read, and 9 only if one of
  // those was empty. The inner maximum avoids dividing by zero, the outer one a step of 0 when
  // there are fewer paths than count.
  const std::size_t step = std::max<std::size_t>(1, paths.size() / std::max<std::size_t>(1, count));
  for (std::size_t i = 0; i < paths.size() && files.size() < count; i += step) {
    text_file f = read_text(paths[i], limit);
    if (!f.content.empty()) {
      files.push_back(std::move(f));
    }
  }
  return files;
}

std::vector<std::string> regular_files(const std::string& folder, const std::string& suffix,
                                       bool recursive) {
  std::vector<std::string> paths;
  std::error_code error;
  if (recursive) {
    // A folder that cannot be opened yields the end iterator, and a failed step ends the scan with
    // the paths found so far.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      // is_regular_file follows links, so links need their own test. An error set here does not
      // stop the scan, since a successful increment clears it.
      if (it->is_regular_file(error) && !it->is_symlink(error) &&
          ends_with(it->path().string(), suffix)) {
        paths.push_back(it->path().string());
      }
    }
  } else {
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (it->is_regular_file(error) && !it->is_symlink(error) &&
          ends_with(it->path().string(), suffix)) {
        paths.push_back(it->path().string());
      }
    }
  }
  return paths;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) {
    all += text;
  }
  return all;
}

}  // namespace

// The limit counts unpacked bytes for .gz files. Binary mode keeps CR LF as it is stored, and a
// file that does not open gives its path with empty content, which spread passes over.
text_file read_text(const std::string& path, std::size_t limit) {
  if (ends_with(path, ".gz")) {
    return {path, unpacked(path, limit)};
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> content;
  char c = 0;
  while (content.size() < limit && in.get(c)) {
    content.push_back(static_cast<std::uint8_t>(c));
  }
  return {path, content};
}

std::vector<text_file> files_in(const std::string& folder, const std::string& suffix,
                                std::size_t count, std::size_t limit) {
  return spread(regular_files(folder, suffix, false), count, limit);
}

std::vector<text_file> changelogs(std::size_t count, std::size_t limit) {
  std::vector<std::string> paths;
  std::error_code error;
  for (fs::directory_iterator it("/usr/share/doc", error), end; !error && it != end;
       it.increment(error)) {
    for (const char* name : {"changelog.gz", "changelog.Debian.gz"}) {
      const fs::path p = it->path() / name;
      // Most folders may lack one of the two names; the error that leaves behind is cleared by the
      // next successful increment.
      if (fs::is_regular_file(p, error) && !fs::is_symlink(p, error)) {
        paths.push_back(p.string());
      }
    }
  }
  return spread(paths, count, limit);
}

// Walks the whole tree before reading anything, so the picks are spread over the full sorted list
// and not taken from the first folders met.
std::vector<text_file> json_files(std::size_t count, std::size_t limit) {
  return spread(regular_files("/usr/share", ".json", true), count, limit);
}

// Each text brings dropped bytes in another pattern: runs of two or three from UTF-8 letters,
// single backslashes and brackets in troff, underscores and braces in code, and box lines where a
// dropped backslash alternates with a kept hyphen. The last is not repeated, so its drops stay at
// the very end. The end note test takes the first entry's kept bytes as its text without drops, so
// that entry must stay non-empty.
std::vector<text_file> fixtures() {
  return {
      {"UTF-8 letters",
       bytes_of(
           repeated("Gr\xC3\xBC\xC3\x9F"
                    "e aus M\xC3\xBCnchen: \xC3\xA9t\xC3\xA9 \xC3\xA0 "
                    "Z\xC3\xBCrich, \xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 "
                    "ja\xC5\xBA\xC5\x84 \xE2\x80\x94 \xE2\x80\x9Cquoted\xE2\x80\x9D text.\n",
                    60))},
      {"troff", bytes_of(repeated(".TH LS 1\n.SH NAME\nls \\- list directory contents\n.SH "
                                  "SYNOPSIS\n.B ls\n[\\fIOPTION\\fR]... [\\fIFILE\\fR]...\n"
                                  ".TP\n\\fB\\-a\\fR, \\fB\\-\\-all\\fR\ndo not ignore entries "
                                  "starting with \\&.\n",
                                  40))},
      {"code", bytes_of(repeated("static int count_words(const char *s[], size_t n) {\n"
                                 "  int total_count = 0;\n  for (size_t i = 0; i < n; ++i) {\n"
                                 "    if (s[i][0] != '\\0' && s[i][1] == '_') { total_count |= "
                                 "~flags[i]; }\n  }\n  return total_count;\n}\n",
                                 40))},
      {"a box drawn in troff",
       bytes_of(repeated("The agent asks the user for a password and hands it to the daemon, "
                         "which checks it against the rules that the vendor, the site and the "
                         "administrator have written for the action.\n",
                         4) +
                repeated(".nf\n +\\-\\-\\-\\-\\-\\-\\-\\-\\-\\-\\-\\-\\-"
                         "\\-\\-\\-\\-\\-\\-+\n |   Authentication  |\n"
                         " |       Agent       |\n +\\-\\-\\-\\-\\-\\-\\-\\-\\-"
                         "\\-\\-\\-\\-\\-\\-\\-\\-\\-\\-+\n        |\n"
                         "        V\n.fi\n",
                         12) +
                repeated("Each action is defined by the application that performs it.\n", 4))},
      {"dense drops at the end",
       bytes_of("An ordinary sentence of plain words first, long enough to find the key's "
                "place, and then the end of the file: [{\\_^~}] \xC3\xA9[\xC3\xA0]{x}_y_"
                "\\z\xE2\x80\x94"
                "a]b[c{d}e")},
  };
}

}  // namespace homosub_test
