#pragma once
// The script part that the bridge's parts are joined with (see bridge/facilities.js): the rules
// that the shell keeps and the page needs too (which commands carry bytes, which facilities are
// not offered, which addresses the opener hands on), and the bridge's methods that only forward.

#include <string>

#include "base/result.h"
#include "tools/page_methods.h"

namespace vossel::page_api {

Result<std::string> forwarding_script(const Api& api);

}  // namespace vossel::page_api
