#pragma once

#include <cstddef>
#include <cstdint>

#include "common/chunk_coder.hpp"
#include "common/file_pair.hpp"

namespace common {

// One pass of `coder` over the input, in large chunks: every byte the input
// holds is coded once, in order, until the real end of its data. Chunks are
// read, coded and written on several threads at once. A failed read or
// write is reported and ends the process with status 1, the incomplete
// output removed.
void run_processing_loop(file_pair& files, chunk_coder& coder);

// How the loop shares the chunks between the calling thread and coding
// threads. The output does not depend on it.
struct loop_plan {
  std::size_t threads = 0;          // coding threads; 0: the calling thread alone
  std::uint64_t first_stretch = 8;  // chunks on the calling thread first, timed
  std::uint64_t stretch = 512;      // chunks per stretch on threads or on one
  std::uint64_t trial = 12;         // chunks after which threads must be faster
  double margin = 1.0;
  double busy_share = 0.85;  // threads only after one thread had this much processor time //
                             // faster: below margin times one thread's time
};

// As above with a given plan.
void run_processing_loop(file_pair& files, chunk_coder& coder, const loop_plan& plan);

}  // namespace common
