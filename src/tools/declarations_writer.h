#pragma once
// docs/bridge-api.d.ts: the TypeScript declarations of the bridge object.

#include <string>
#include <string_view>

#include "base/result.h"
#include "registry/page_api.h"
#include "tools/page_methods.h"

namespace vossel::page_api {

// How a developer brings the repository's copies (docs/bridge-api.d.ts and the document's list)
// up to date after a change of the registry.
inline constexpr std::string_view kRefreshCommand =
    "cmake --build --preset test --target vossel_page_api_refresh";

Result<std::string> declarations(const Api& api);

// A set of values as the union of its literals: "type Directory = 'appData' | 'music';".
std::string value_set_type(const PageValueSet& set);

}  // namespace vossel::page_api
