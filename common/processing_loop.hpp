#pragma once

#include "common/file_pair.hpp"
#include "common/stream_coder.hpp"

namespace common {

// One pass of `coder` over the input on the calling thread, in turn: read a
// chunk, code it, write what it gave, until read() finds the real end of the
// data; then the coder's close(). Words: a "chunk" is the read unit
// (64 KiB), a "piece" the write unit (64 KiB): the output goes out in whole
// pieces, what is left over carried to the next write, and only the last
// write is shorter. Where standard error is a terminal a progress line shows
// how far it is; once the coding has ended, the coder's end note is kept in
// `files` for finish_run to tell. A failed read or write,
// or a decoder's input that stops decoding, is reported and ends the process
// with status 1, the incomplete output removed.
void run_processing_loop(file_pair& files, stream_coder& coder);

}  // namespace common
