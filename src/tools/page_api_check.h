#pragma once
// The checks that hold the repository to the registry: its copies of the declarations and of
// the document's list are what the rows give, and the document's hand-written part has a section
// for every command and page method.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tools/page_methods.h"

namespace vossel::page_api {

// The repository's copies, as the repository names them.
inline constexpr std::string_view kDeclarationsFile = "docs/bridge-api.d.ts";
inline constexpr std::string_view kDocumentFile = "docs/bridge-api.md";

struct Copies {
  std::string declarations;
  std::string document;
};

// What the copies must hold, with the document's prose as `document` has it.
Result<Copies> current_copies(const Api& api, std::string_view document);

// The file of each copy in `held` that is not what the rows give, the declarations first; empty
// when both are current.
Result<std::vector<std::string_view>> stale_copies(const Api& api, const Copies& held);

// One line for each command and page method that no section of the document's hand-written
// part describes.
Result<std::vector<std::string>> undocumented(const Api& api, std::string_view document);

}  // namespace vossel::page_api
