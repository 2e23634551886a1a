#include "tools/declarations_writer.h"

#include <algorithm>
#include <vector>

#include "tools/page_text.h"

namespace vossel::page_api {
namespace {

// The forms in which a command's byte arrays come back.
constexpr std::string_view kBytesAsNumbers = "number[]";
constexpr std::string_view kBytesAsUint8Array = "Uint8Array<ArrayBuffer>";

// The invoke overloads of one command: a reply with byte arrays has one for each form they come
// back in.
std::vector<std::string> invoke_overloads(const Operation& row) {
  // Arguments that may be NoArgs may be left out.
  const bool no_args = row.invoked.args == "NoArgs" || row.invoked.args.ends_with(" | NoArgs");
  const std::string head = "invoke(name: " + js_string(row.name) + ", args" + (no_args ? "?" : "") +
                           ": " + std::string(row.invoked.args) + ", options";
  if (!has_word(row.invoked.reply, kBytesWord)) {
    return {head + "?: InvokeOptions): Promise<" + std::string(row.invoked.reply) + ">;"};
  }
  return {
      head + ": BytesAsUint8Array): Promise<" +
          replace_word(row.invoked.reply, kBytesWord, kBytesAsUint8Array) + ">;",
      head + "?: InvokeOptions): Promise<" +
          replace_word(row.invoked.reply, kBytesWord, kBytesAsNumbers) + ">;",
  };
}

// A facility's interface is named after it ("WindowFacility"); an object's, as its type.
std::string interface_of(const Method& method) {
  return method.on_bridge() ? pascal(method.holder) + "Facility" : method.holder;
}

// The interface of each facility and object that has methods, in the order of their first.
std::string method_interfaces(const std::vector<Method>& all) {
  std::vector<std::string> interfaces;
  for (const Method& method : all) {
    if (std::find(interfaces.begin(), interfaces.end(), interface_of(method)) == interfaces.end()) {
      interfaces.push_back(interface_of(method));
    }
  }
  std::string body;
  for (const std::string& interface : interfaces) {
    body += "\n  interface " + interface + " {\n";
    for (const Method& method : all) {
      if (interface_of(method) != interface) continue;
      body += "    /** The operation " + std::string(method.row->name) + ". */\n";
      body += "    " + method.name + method.generics + parameters_of(method, Typed::yes) +
              ": Promise<" + method.reply + ">;\n";
    }
    body += "  }\n";
  }
  return body;
}

// The bridge object: invoke's overloads for the commands, then the facilities.
std::string bridge_interface(const Api& api, const std::vector<Method>& all) {
  std::string body = "\n  interface Bridge {\n";
  for (const Operation& row : api.rows) {
    if (!row.is_command() || not_offered(row)) continue;
    body += "    /** The command " + std::string(row.name) + ". */\n";
    for (const std::string& overload : invoke_overloads(row)) body += "    " + overload + "\n";
  }
  for (const std::string& facility : bridge_facilities(all)) {
    body += "    readonly " + facility + ": " + pascal(facility) + "Facility;\n";
  }
  for (const std::string& facility : not_offered_facilities(api)) {
    body += "    readonly " + facility + ": NotOffered;\n";
  }
  return body + "  }\n";
}

}  // namespace

std::string value_set_type(const PageValueSet& set) {
  std::string union_of;
  for (const auto value : set.values)
    union_of += (union_of.empty() ? "" : " | ") + js_string(value);
  return "type " + std::string(set.type) + " = " + (union_of.empty() ? "never" : union_of) + ";";
}

Result<std::string> declarations(const Api& api) {
  auto all = methods(api);
  if (!all) return all.failure();
  std::string body;
  for (const PageType& type : api.types) body += indented(type.declaration, "  ") + "\n";
  for (const PageValueSet& set : api.value_sets) body += "  " + value_set_type(set) + "\n";
  body += method_interfaces(*all) + bridge_interface(api, *all);
  return "// The page's view of the bridge object window.__VOSSEL__ (see bridge-api.md).\n"
         "// Written by vossel-page-api from the registry (src/registry/registry.cpp); do not "
         "edit:\n"
         "// after a change of the registry, refresh it with\n"
         "//   " +
         std::string(kRefreshCommand) +
         "\n\n"
         "declare namespace VosselBridge {\n" +
         body +
         "}\n\n"
         "interface Window {\n"
         "  /** The bridge object that every page of the app's window gets. */\n"
         "  readonly __VOSSEL__: VosselBridge.Bridge;\n"
         "}\n";
}

}  // namespace vossel::page_api
