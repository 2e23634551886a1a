#pragma once
// The page's view of the registry besides the rows' own methods: the TypeScript types that the
// rows' signatures name, and the sets of texts that a page may send, which the declarations
// write as unions of literals and a method declared for each value stands once for. The
// build-time tool that writes the page-side methods, the declarations and the document's list
// of operations reads these beside operations().

#include <span>
#include <string_view>
#include <vector>

namespace vossel {

struct PageType {
  // The whole TypeScript declaration, which names the type. An interface that rows give methods to
  // as well ("Store", "Bridge") is merged with theirs by TypeScript.
  std::string_view declaration;
};

// A set of texts that a page may send, written as a union of string literals under `type`.
struct PageValueSet {
  std::string_view type;
  std::vector<std::string_view> values;
};

// In the order the declarations give them.
std::span<const PageType> page_types();
std::vector<PageValueSet> page_value_sets();

}  // namespace vossel
