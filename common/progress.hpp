#pragma once

namespace common {

// Takes the progress line off the terminal, if one is shown, so that the
// next text starts on a clean line and the screen ends as it would have
// without it. Every text the front end prints calls it first.
void erase_progress();

}  // namespace common
