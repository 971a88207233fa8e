// Compiled, not run: a name format with exactly one "%s" builds, and each of
// the faulty ones below, picked by QUV_BAD_FORMAT, must not.
#include "common/console.hpp"

namespace {

constexpr common::name_format good = "Could not open input file %s";
// The text around the name, as say() writes it.
static_assert(good.before() == "Could not open input file " && good.after().empty());
static_assert(common::name_format("%s.quv").before().empty());

#if QUV_BAD_FORMAT == 1
constexpr common::name_format bad = "Could not open input file";  // no name
#elif QUV_BAD_FORMAT == 2
constexpr common::name_format bad = "%s and %s";  // two names
#elif QUV_BAD_FORMAT == 3
constexpr common::name_format bad = "100% of %s";  // another "%" before the name
#elif QUV_BAD_FORMAT == 4
constexpr common::name_format bad = "%s at 50%";  // another "%" after it
#endif

}  // namespace
