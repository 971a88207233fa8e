/*
 * Encodes one file from start to finish: the file pair is opened, the key read, a coder built from
 * that key, and the data run through a wrapper around the coder.
 */
#include "common/arguments.hpp"
#include "common/console.hpp"
#include "common/file_pair.hpp"
#include "common/key_entry.hpp"
#include "common/processing_loop.hpp"
#include "phicode/encoder.hpp"
#include "phicode/padding.hpp"

namespace {

constexpr const char* help =
    "Usage: phicode\n"
    "Asks for the name of a file and a key of up to 7 keystrokes, and writes the file\n"
    "as Fibonacci digits mixed with the key to the same name with .quv appended.\n"
    "unphicode gives it back.\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
  common::set_program_name("phicode");
  common::answer_help_or_version(argc, argv, help);
  common::file_pair files = common::open_file_pair();
  common::show_banner("Phicode Version " QUV_BANNER_VERSION "\n",
                      "Usage: pgmname input-file-name\n");
  const common::key_string key = common::enter_key();
  phicode::block_coder coder(key);
  // Says, before the run ends, where unphicode will not give the file back.
  phicode::round_trip_check checked(coder);
  // The loop is given the wrapper, not the coder itself: it notes each span and the total length,
  // then passes the span on to the coder.
  common::run_processing_loop(files, checked);
  common::finish_run(files);
}
