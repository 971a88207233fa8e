/*
 * Runs the decoder as a console program: the file pair is opened before the key is asked for, and
 * the processing loop then works with a coder built from that key.
 */
#include "common/arguments.hpp"
#include "common/console.hpp"
#include "common/file_pair.hpp"
#include "common/key_entry.hpp"
#include "common/processing_loop.hpp"
#include "homosub/decoder.hpp"

namespace {

constexpr const char* help =
    "Usage: unhomosub\n"
    "Asks for the name of a file that homosub wrote, NAME.quv, and its key, checks\n"
    "every code and gives the kept text back as NAME; an existing NAME is replaced\n"
    "only when you say so.\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
  common::set_program_name("unhomosub");
  common::answer_help_or_version(argc, argv, help);
  common::file_pair files = common::open_file_pair(common::output_kind::decoded);
  common::show_banner("Homosub Version " QUV_BANNER_VERSION "\n",
                      "Usage: pgmname input-file-name\n", common::output_kind::decoded);
  const common::key_string key = common::enter_key();
  // Where the key's addends vary from place to place, this coder gathers the first 8192 codes
  // before it decodes any, so code() gives no bytes until then; a shorter file comes out only at
  // close().
  homosub::unsubstitution_coder coder(key);
  common::run_processing_loop(files, coder);
  common::finish_run(files);
}
