#pragma once
// The arguments of updater.check: the page's options, each a key of the argument object
// ({headers, timeout (milliseconds), proxy, target, allowDowngrades}). Absent or null keys keep
// the defaults; a key of the wrong type fails with "invalid value for the update option
// `<key>`: ...", naming what was found. Keys that are not named are ignored.

#include "base/result.h"
#include "registry/args.h"
#include "update/updater.h"

namespace vossel {

Result<update::CheckOptions> decode_check_options(ArgsReader& args);

}  // namespace vossel
