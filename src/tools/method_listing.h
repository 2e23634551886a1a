#pragma once
// A JSON listing of every page method with its row, for the tests that hold the real bridge
// object against the table.

#include <string>

#include "base/result.h"
#include "tools/page_methods.h"

namespace vossel::page_api {

// {"commands": [...], "methods": [{"holder", "name", "row", "body", "params"}], "notOffered":
// [...]}
Result<std::string> listing(const Api& api);

}  // namespace vossel::page_api
