#pragma once

// The names under which the decoder's search reads the table's owners of the
// codes (homosub/substitution.hpp).

#include "common/key_addends.hpp"
#include "homosub/kernels/kernels.hpp"
#include "homosub/substitution.hpp"

namespace homosub::decoding {

using homosub::code_owner;
using homosub::code_owners;

}  // namespace homosub::decoding
