/*
 * Opens the files before asking for the key, then builds a block_coder from that key for the
 * processing loop to drive, and finishes on the same files.
 */
#include "common/console.hpp"
#include "common/file_pair.hpp"
#include "common/key_entry.hpp"
#include "common/processing_loop.hpp"
#include "phicode/block_coder.hpp"

int main() {
  common::set_program_name("phicode");
  common::file_pair files = common::open_file_pair();
  common::show_banner("Phicode Version " QUV_BANNER_VERSION "\n",
                      "Usage: pgmname input-file-name\n");
  const common::key_string key = common::enter_key();
  phicode::block_coder coder(key);
  common::run_processing_loop(files, coder);
  common::finish_run(files);
}
