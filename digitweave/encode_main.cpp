#include "common/arguments.hpp"
#include "common/console.hpp"
#include "common/file_pair.hpp"
#include "common/processing_loop.hpp"
#include "digitweave/encoder.hpp"

namespace {

constexpr const char* help =
    "Usage: digitweave\n"
    "Asks for the name of a file and writes it, woven between the digits of a fixed\n"
    "stream, to the same name with .quv appended. undigitweave gives it back.\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
  common::set_program_name("digitweave");
  common::answer_help_or_version(argc, argv, help);
  common::file_pair files = common::open_file_pair();
  common::show_banner("Orvane Version " QUV_BANNER_VERSION "\n",
                      "Usage: pgmname input-file-name\n");
  digitweave::encoder coder;
  common::run_processing_loop(files, coder);
  common::finish_run(files);
}
