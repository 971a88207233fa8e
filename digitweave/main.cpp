/*
 * Runs one weave_coder over an opened file pair through the common processing loop, then finishes
 * the run.
 */
#include "common/console.hpp"
#include "common/file_pair.hpp"
#include "common/processing_loop.hpp"
#include "digitweave/bit_packer.hpp"

int main() {
  common::set_program_name("digitweave");
  common::file_pair files = common::open_file_pair();
  // QUV_BANNER_VERSION must expand to a string literal, as adjacent literals are joined at compile
  // time.
  common::show_banner("Orvane Version " QUV_BANNER_VERSION "\n",
                      "Usage: pgmname input-file-name\n");
  digitweave::weave_coder coder;
  common::run_processing_loop(files, coder);
  common::finish_run(files);
}
