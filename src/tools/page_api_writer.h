#pragma once
// Writes the page's side of the registry: the bridge's methods that only forward, with the rules
// that the shell keeps and the page needs too (which commands carry bytes, which facilities are
// not offered, which addresses the opener hands on); the TypeScript declarations of the bridge
// object; the list of operations in the document; and a JSON listing of every page method with
// its row, for the tests that hold the real bridge object against the table.
//
// Every writer checks the rows first and fails, naming the row, on one that a page cannot reach
// or that declares its page side wrongly, so that a build never ships a bridge that lacks one.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "registry/page_api.h"
#include "registry/registry.h"

namespace vossel::page_api {

// What the writers read: the registry's own, or a test's rows.
struct Api {
  std::span<const Operation> rows;
  std::span<const PageType> types;
  std::vector<PageValueSet> value_sets;
  std::span<const std::string_view> openable_url_prefixes;
};

Api from_registry();

// A parameter of a page method, which the method sends under its name.
struct Param {
  enum class Presence { required, optional, rest };
  std::string name;
  std::string type;
  Presence presence = Presence::required;
};

// One method as the page sees it, its signature read; a method declared for each value of a set
// stands once per value.
struct Method {
  const Operation* row = nullptr;
  const PageMethod* declared = nullptr;
  // A facility of the bridge object ("window"), or the type of an object the bridge hands out
  // ("Store").
  std::string holder;
  std::string name;
  // TypeScript type parameters, "<T = unknown>", or empty.
  std::string generics;
  std::vector<Param> params;
  // The TypeScript type its promise resolves with.
  std::string reply;
  // The value that a method declared for each value of a set sends.
  std::optional<std::string> value;

  bool on_bridge() const;
};

// Every page method of the rows, in the table's order.
Result<std::vector<Method>> methods(const Api& api);

// The script part that the bridge's parts are joined with (see bridge/facilities.js).
Result<std::string> forwarding_script(const Api& api);
// docs/bridge-api.d.ts.
Result<std::string> declarations(const Api& api);
// {"commands": [...], "methods": [{"holder", "name", "row", "body", "params"}], "notOffered":
// [...]}
Result<std::string> listing(const Api& api);

// How a developer brings the repository's copies (docs/bridge-api.d.ts and the document's list)
// up to date after a change of the registry.
inline constexpr std::string_view kRefreshCommand =
    "cmake --build --preset test --target vossel_page_api_refresh";

// The marker lines between which the document holds the generated list.
inline constexpr std::string_view kListBegin =
    "<!-- operations:begin (written by vossel-page-api from the registry: do not edit) -->";
inline constexpr std::string_view kListEnd = "<!-- operations:end -->";

// The document with its list of operations as the rows give it now.
Result<std::string> document_with_list(const Api& api, std::string_view document);
// One line for each page method that no section of the document's hand-written part describes.
Result<std::vector<std::string>> undocumented(const Api& api, std::string_view document);

}  // namespace vossel::page_api
