#pragma once
// The checks that hold the document to the registry: a section for every page method and
// command.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tools/page_methods.h"

namespace vossel::page_api {

// One line for each page method that no section of the document's hand-written part describes.
Result<std::vector<std::string>> undocumented(const Api& api, std::string_view document);

}  // namespace vossel::page_api
