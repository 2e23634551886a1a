#pragma once
// The page methods of the registry's rows, each row checked first: every writer of the page's
// side reads them from here, and fails, naming the row, on one that a page cannot reach or that
// declares its page side wrongly, so that a build never ships a bridge that lacks one.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "registry/page_api.h"
#include "registry/registry.h"
#include "tools/signature.h"

namespace vossel::page_api {

// What the writers read: the registry's own, or a test's rows.
struct Api {
  std::span<const Operation> rows;
  std::span<const PageType> types;
  std::vector<PageValueSet> value_sets;
  std::span<const std::string_view> openable_url_prefixes;
};

Api from_registry();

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

// The word that a command's reply type writes for the form of its byte arrays.
inline constexpr std::string_view kBytesWord = "Bytes";

bool not_offered(const Operation& row);
// "window" for "window.inner_size".
std::string_view facility_of(std::string_view name);

// The bridge's facilities that have methods, in the table's order.
std::vector<std::string> bridge_facilities(const std::vector<Method>& methods);
std::vector<std::string> not_offered_facilities(const Api& api);

// The argument object a forwarded method sends, as JavaScript.
std::string arguments_of(const Method& method);

// A method's parameter list, in JavaScript or with its TypeScript types.
enum class Typed { no, yes };
std::string parameters_of(const Method& method, Typed typed);

}  // namespace vossel::page_api
