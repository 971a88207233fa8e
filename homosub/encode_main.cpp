/*
 * Drives one encoding run: the file pair is opened before the key is asked for, and the coder
 * built from that key is handed to the shared loop along with the files.
 */
#include "common/arguments.hpp"
#include "common/console.hpp"
#include "common/file_pair.hpp"
#include "common/key_entry.hpp"
#include "common/processing_loop.hpp"
#include "homosub/checked_coder.hpp"

namespace {

constexpr const char* help =
    "Usage: homosub\n"
    "Asks for the name of a file and a key of up to 7 keystrokes, and writes its text\n"
    "as homophonic codes mixed with the key to the same name with .quv appended;\n"
    "bytes outside its text classes are dropped. unhomosub gives the rest back.\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
  common::set_program_name("homosub");
  common::answer_help_or_version(argc, argv, help);
  common::file_pair files = common::open_file_pair();
  // QUV_BANNER_VERSION must be a string literal, as it is joined to its neighbours at compile
  // time.
  common::show_banner("Homosub Version " QUV_BANNER_VERSION "\n",
                      "Usage: pgmname input-file-name\n");
  const common::key_string key = common::enter_key();
  homosub::checked_coder coder(key);
  common::run_processing_loop(files, coder);
  // If this returns, main ends without a return statement, which gives exit status 0.
  common::finish_run(files);
}
