#include "common/progress.hpp"

namespace common {

void erase_progress() {}

}  // namespace common
