#pragma once

#include "common/file_pair.hpp"
#include "common/stream_coder.hpp"

namespace common {

// One pass of `coder` over the input, in large buffers: every byte the input
// holds is coded once, in order, until the real end of its data. A failed
// read or write is reported and ends the process with status 1, the
// incomplete output removed.
void run_processing_loop(file_pair& files, stream_coder& coder);

}  // namespace common
