#include "common/arguments.hpp"
#include "common/console.hpp"
#include "common/file_pair.hpp"
#include "common/processing_loop.hpp"
#include "digitweave/decoder.hpp"

namespace {

constexpr const char* help =
    "Usage: undigitweave\n"
    "Asks for the name of a file that digitweave wrote, NAME.quv, checks every byte\n"
    "and gives the original back as NAME; an existing NAME is replaced only when you\n"
    "say so.\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
  common::set_program_name("undigitweave");
  common::answer_help_or_version(argc, argv, help);
  common::file_pair files = common::open_file_pair(common::output_kind::decoded);
  common::show_banner("Orvane Version " QUV_BANNER_VERSION "\n", "Usage: pgmname input-file-name\n",
                      common::output_kind::decoded);
  digitweave::decoder coder;
  common::run_processing_loop(files, coder);
  common::finish_run(files);
}
