#include "tools/operations_list.h"

#include "tools/declarations_writer.h"
#include "tools/document_sections.h"
#include "tools/page_text.h"

namespace vossel::page_api {
namespace {

// Appended to a string that already holds the opening quote: GCC 12 at -O3 warns falsely
// (-Werror=restrict) of `"`" + text`, a literal put in front of a temporary string.
std::string code(std::string_view text) {
  std::string out = "`";
  for (const char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  out += '`';
  return out;
}

std::string linked(const std::string& text, const Section* section) {
  return section == nullptr ? text : "[" + text + "](#" + section->anchor + ")";
}

std::string page_call(const Method& method) {
  return method.holder + "." + method.name + method.generics + parameters_of(method, Typed::yes);
}

// A command's row: how invoke calls it, its name, its arguments and its reply.
std::string command_row(const Operation& row, const Section* section) {
  const bool no_args = row.invoked.args == "NoArgs";
  const bool bytes = has_word(row.invoked.reply, kBytesWord);
  const std::string call = "invoke(" + js_string(row.name) + (no_args ? "" : ", args") +
                           (bytes ? ", options" : "") + ")";
  return "| " + linked(code(call), section) + " | " + code(row.name) + " | " +
         (no_args ? "none" : code(row.invoked.args)) + " | " + code(row.invoked.reply) + " |\n";
}

std::string not_offered_row(const Operation& row, const Section* section) {
  return "| " + linked(code(facility_of(row.name)) + ": any method", section) + " | " +
         code(std::string(facility_of(row.name)) + ".<operation>") +
         " | | refused: not offered |\n";
}

std::string method_row(const Method& method, const Section* section) {
  const bool forwarded = method.declared->body == Body::forwarded;
  return "| " + linked(code(page_call(method)), section) + " | " + code(method.row->name) + " | " +
         (forwarded ? code(arguments_of(method)) : std::string("(written by hand)")) + " | " +
         code(method.reply) + " |\n";
}

// What the table's types are, after it.
std::string types_note(const Api& api) {
  std::string note =
      "\n`Bytes` in a command's reply is `number[]`, or `Uint8Array<ArrayBuffer>` with the "
      "option\n`{ bytesAs: 'uint8array' }`. The types the table names, as "
      "`docs/bridge-api.d.ts` declares them\nin the namespace `VosselBridge`:\n\n```ts\n";
  for (const PageType& type : api.types) note += std::string(type.declaration) + "\n";
  for (const PageValueSet& set : api.value_sets) note += value_set_type(set) + "\n";
  return note + "```\n\n";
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
    if (row.is_command()) {
      list += command_row(row, section_of(sections, row));
    } else if (not_offered(row)) {
      list += not_offered_row(row, section_of(sections, row));
    } else {
      for (const Method& method : *all) {
        if (method.row == &row) list += method_row(method, section_of(sections, method));
      }
    }
  }
  return std::string(parts->before) + list + types_note(api) + std::string(parts->after);
}

}  // namespace vossel::page_api
