#pragma once
// The document's list of operations: one row for each command and page method, linked to the
// section that describes it, written between the document's marker lines.

#include <string>
#include <string_view>

#include "base/result.h"
#include "tools/page_methods.h"

namespace vossel::page_api {

// The document with its list of operations as the rows give it now.
Result<std::string> document_with_list(const Api& api, std::string_view document);

}  // namespace vossel::page_api
