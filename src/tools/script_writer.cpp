/*
 * Builds JavaScript source as one string: three constants, then a table of arrow functions grouped
 * by facility. The constants come from the Api's own rows and lists, the table from what methods()
 * derives. List items and operation names are quoted by js_string, while facility and method names
 * stand bare as object keys and so must be valid there.
 */
#include "tools/script_writer.h"

#include <vector>

#include "tools/page_text.h"

namespace vossel::page_api {
namespace {

std::string list_of(const std::vector<std::string>& items) {
  std::string out = "[";
  // A length above 1 means an item already follows the bracket, so "a" and "b" give ['a', 'b'] and
  // an empty list gives [].
  for (const auto& item : items) out += (out.size() > 1 ? ", " : "") + js_string(item);
  return out + "]";
}

}  // namespace

Result<std::string> forwarding_script(const Api& api) {
  auto all = methods(api);
  if (!all) return all.failure();
  std::vector<std::string> bulky;
  for (const Operation& row : api.rows) {
    if (row.is_command() && row.reply == ReplyKind::bytes) bulky.emplace_back(row.name);
  }
  std::vector<std::string> prefixes(api.openable_url_prefixes.begin(),
                                    api.openable_url_prefixes.end());
  std::string out =
      "  // Written by vossel-page-api from the registry (src/registry/registry.cpp); do not\n"
      "  // edit. The rules that the shell keeps and the page needs too: the commands whose\n"
      "  // calls carry bytes, the facilities the app does not offer, and the beginnings of the\n"
      "  // addresses the opener hands to other applications.\n";
  out += "  const bulky = new Set(" + list_of(bulky) + ");\n";
  out += "  const notOfferedFacilities = " + list_of(not_offered_facilities(api)) + ";\n";
  out += "  const openableUrlPrefixes = " + list_of(prefixes) + ";\n\n";
  out +=
      "  // The operations whose methods only forward: each builds the arguments from its\n"
      "  // parameters, as the page gave them, and calls the operation; the shell's reader\n"
      "  // refuses what is wrong. The facilities' other methods are written by hand.\n"
      "  const forwarded = {\n";
  for (const std::string& facility : bridge_facilities(*all)) {
    std::string members;
    for (const Method& method : *all) {
      // Rescans all methods per facility, which keeps their order within each group.
      if (method.holder != facility || method.declared->body != Body::forwarded) continue;
      members += "      " + method.name + ": " + parameters_of(method, Typed::no) +
                 " => operation(" + js_string(facility) + ", " +
                 js_string(method.row->name.substr(facility.size() + 1)) + ", " +
                 arguments_of(method) + "),\n";
    }
    // A facility without forwarded methods gets no key at all, not an empty object.
    if (!members.empty()) out += "    " + facility + ": {\n" + members + "    },\n";
  }
  out += "  };\n";
  return out;
}

}  // namespace vossel::page_api
