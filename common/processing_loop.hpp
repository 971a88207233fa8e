#pragma once

#include "common/file_pair.hpp"
#include "common/stream_coder.hpp"

namespace common {

// One pass of `coder` over the input on the calling thread: read a chunk
// (the read unit, 128 KiB), code it, write what it gave, in turn, until
// read() finds the real end of the data; then the coder's close(). A failed
// read or write is reported and ends the process with status 1, the
// incomplete output removed.
void run_processing_loop(file_pair& files, stream_coder& coder);

}  // namespace common
