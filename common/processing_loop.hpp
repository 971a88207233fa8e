#pragma once

#include <cstddef>

#include "common/chunk_coder.hpp"
#include "common/file_pair.hpp"

namespace common {

// One pass of `coder` over the input, in large chunks: every byte the input
// holds is coded once, in order, until the real end of its data. Chunks are
// read, coded and written on several threads at once. A failed read or
// write is reported and ends the process with status 1, the incomplete
// output removed.
void run_processing_loop(file_pair& files, chunk_coder& coder);

// As above on a given number of threads; 0 runs everything on the calling
// thread. The output does not depend on it.
void run_processing_loop(file_pair& files, chunk_coder& coder, std::size_t threads);

}  // namespace common
