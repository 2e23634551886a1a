#include "tools/operations_list.h"

#include "tools/declarations_writer.h"
#include "tools/document_sections.h"
#include "tools/page_text.h"

namespace vossel::page_api {
namespace {

std::string cell(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

std::string code(std::string_view text) {
  return "`" + cell(text) + "`";
}

std::string linked(const std::string& text, const Section* section) {
  return section == nullptr ? text : "[" + text + "](#" + section->anchor + ")";
}

std::string page_call(const Method& method) {
  return method.holder + "." + method.name + method.generics + parameters_of(method, Typed::yes);
}

}  // namespace

Result<std::string> document_with_list(const Api& api, std::string_view document) {
  auto all = methods(api);
  if (!all) return all.failure();
  auto parts = split(document);
  if (!parts) return parts.failure();
  const auto sections = sections_of(document);
  std::string list =
      "\n| page call | name in messages | arguments it sends | resolves with |\n"
      "|---|---|---|---|\n";
  for (const Operation& row : api.rows) {
    const Section* section = section_of(sections, row);
    if (row.is_command()) {
      const bool no_args = row.invoked.args == "NoArgs";
      const bool bytes = has_word(row.invoked.reply, kBytesWord);
      const std::string call = "invoke(" + js_string(row.name) + (no_args ? "" : ", args") +
                               (bytes ? ", options" : "") + ")";
      list += "| " + linked(code(call), section) + " | " + code(row.name) + " | " +
              (no_args ? "none" : code(row.invoked.args)) + " | " + code(row.invoked.reply) +
              " |\n";
      continue;
    }
    if (not_offered(row)) {
      list += "| " + linked(code(facility_of(row.name)) + ": any method", section) + " | " +
              code(std::string(facility_of(row.name)) + ".<operation>") +
              " | | refused: not offered |\n";
      continue;
    }
    for (const Method& method : *all) {
      if (method.row != &row) continue;
      const bool forwarded = method.declared->body == Body::forwarded;
      list += "| " + linked(code(page_call(method)), section_of(sections, method)) + " | " +
              code(row.name) + " | " +
              (forwarded ? code(arguments_of(method)) : std::string("(written by hand)")) + " | " +
              code(method.reply) + " |\n";
    }
  }
  list +=
      "\n`Bytes` in a command's reply is `number[]`, or `Uint8Array<ArrayBuffer>` with the "
      "option\n`{ bytesAs: 'uint8array' }`. The types the table names, as "
      "`docs/bridge-api.d.ts` declares them\nin the namespace `VosselBridge`:\n\n```ts\n";
  for (const PageType& type : api.types) list += std::string(type.declaration) + "\n";
  for (const PageValueSet& set : api.value_sets) list += value_set_type(set) + "\n";
  list += "```\n\n";
  return std::string(parts->before) + list + std::string(parts->after);
}

}  // namespace vossel::page_api
