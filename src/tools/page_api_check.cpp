/*
 * Rebuilds the declarations and the document's list from the rows, compares them with the copies
 * held, and names the operations that no section describes. A comparison is of whole texts, so one
 * differing byte makes a copy stale. A registry row or a document that cannot be read comes back
 * as a failure, not as a stale copy.
 */
#include "tools/page_api_check.h"

#include "tools/declarations_writer.h"
#include "tools/document_sections.h"
#include "tools/operations_list.h"
#include "tools/page_text.h"

namespace vossel::page_api {

Result<Copies> current_copies(const Api& api, std::string_view document) {
  auto declared = declarations(api);
  if (!declared) return declared.failure();
  auto listed = document_with_list(api, document);
  if (!listed) return listed.failure();
  return Copies{std::move(*declared), std::move(*listed)};
}

Result<std::vector<std::string_view>> stale_copies(const Api& api, const Copies& held) {
  // The rebuild starts from the held document itself, so its prose is carried over and a
  // difference can lie only between the markers.
  auto current = current_copies(api, held.document);
  if (!current) return current.failure();
  std::vector<std::string_view> stale;
  if (held.declarations != current->declarations) stale.push_back(kDeclarationsFile);
  if (held.document != current->document) stale.push_back(kDocumentFile);
  return stale;
}

Result<std::vector<std::string>> undocumented(const Api& api, std::string_view document) {
  auto all = methods(api);
  if (!all) return all.failure();
  // Split is called for its failure alone: a document without its markers is refused before its
  // sections are searched.
  if (auto parts = split(document); !parts) return parts.failure();
  const auto sections = sections_of(document);
  std::vector<std::string> missing;
  for (const Operation& row : api.rows) {
    if (row.is_command() || not_offered(row)) {
      if (section_of(sections, row) == nullptr) {
        missing.push_back(std::string(row.name) + ": no section names `" +
                          std::string(row.is_command() ? row.name : facility_of(row.name)) + "`");
      }
      continue;
    }
    for (const Method& method : *all) {
      if (method.row != &row || section_of(sections, method) != nullptr) continue;
      missing.push_back(
          std::string(row.name) + ": no section names `" +
          (method.on_bridge() ? method.holder + "." : std::string()) + method.name + "(`" +
          (method.on_bridge() ? std::string()
                              : " under a heading about the " + lower(method.holder) + " object"));
    }
  }
  return missing;
}

}  // namespace vossel::page_api
