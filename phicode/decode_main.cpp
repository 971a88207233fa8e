/*
 * Runs the decoder from the command line: it handles the arguments, opens the file pair, asks for
 * the key and passes both to the processing loop with an unblock_coder. The coder lives on after
 * the loop, because its ending is read from it before the run is finished.
 */
#include <optional>

#include "common/arguments.hpp"
#include "common/console.hpp"
#include "common/file_pair.hpp"
#include "common/key_entry.hpp"
#include "common/processing_loop.hpp"
#include "phicode/decoder.hpp"
#include "phicode/padding.hpp"

namespace {

constexpr const char* help =
    "Usage: unphicode\n"
    "Asks for the name of a file that phicode wrote, NAME.quv, and its key, checks\n"
    "every byte and gives the original back as NAME; an existing NAME is replaced\n"
    "only when you say so.\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
  common::set_program_name("unphicode");
  common::answer_help_or_version(argc, argv, help);
  common::file_pair files = common::open_file_pair(common::output_kind::decoded);
  common::show_banner("Phicode Version " QUV_BANNER_VERSION "\n",
                      "Usage: pgmname input-file-name\n", common::output_kind::decoded);
  const common::key_string key = common::enter_key();
  phicode::unblock_coder coder(key);
  common::run_processing_loop(files, coder);
  // The ending is set only by a close() that succeeded, so a failed run leaves the note alone.
  if (const std::optional<phicode::given_back> back = coder.ending()) {
    files.end_note = phicode::final_zero_note(*back, files.output_name);
  }
  common::finish_run(files);
}
