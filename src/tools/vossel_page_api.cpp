// vossel-page-api: writes the page's side of the registry, and checks the repository's copies.
//
//   vossel-page-api write OUT_DIR    the forwarding script part and the declarations, for the build
//   vossel-page-api list             every page method with its row, as JSON, for the window tests
//   vossel-page-api check REPO       fails when REPO's docs/bridge-api.d.ts or the document's list
//                                    of operations is not what the registry gives
//   vossel-page-api sections REPO    fails when a page method has no section in the document
//   vossel-page-api refresh REPO     rewrites both copies in REPO
//
// Exit status 0 on success, 1 when a check fails or a row is declared wrongly, 2 on a usage error.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "tools/declarations_writer.h"
#include "tools/method_listing.h"
#include "tools/page_api_check.h"
#include "tools/page_methods.h"
#include "tools/script_writer.h"

namespace {

namespace fs = std::filesystem;
namespace page_api = vossel::page_api;
using vossel::Result;

constexpr std::string_view kDeclarations = page_api::kDeclarationsFile;
constexpr std::string_view kDocument = page_api::kDocumentFile;
constexpr std::string_view kForwardingScript = "bridge_forwarded.js";

Result<std::string> read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return vossel::fail("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes only a changed text, so that the build does not redo what depends on an unchanged one.
bool write(const fs::path& file, const std::string& text) {
  if (auto old = read(file); old && *old == text) return true;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "vossel-page-api: cannot write %s\n", file.string().c_str());
  return static_cast<bool>(out);
}

int failed(const std::string& message) {
  std::fprintf(stderr, "vossel-page-api: %s\n", message.c_str());
  return 1;
}

// The repository's copies as it holds them; an unreadable declarations file holds nothing, which
// is never current.
Result<page_api::Copies> held_copies(const fs::path& repo) {
  auto document = read(repo / kDocument);
  if (!document) return document.failure();
  auto declarations = read(repo / kDeclarations);
  return page_api::Copies{declarations ? std::move(*declarations) : std::string(),
                          std::move(*document)};
}

int check(const page_api::Api& api, const fs::path& repo) {
  auto held = held_copies(repo);
  if (!held) return failed(held.error());
  auto stale = page_api::stale_copies(api, *held);
  if (!stale) return failed(stale.error());
  for (const std::string_view file : *stale) {
    std::fprintf(stderr, "vossel-page-api: %s does not hold what the registry gives%s\n",
                 std::string(file).c_str(), file == kDocument ? " in its list of operations" : "");
  }
  if (!stale->empty()) {
    std::fprintf(stderr, "refresh the copies with\n  %s\nand commit them with the change\n",
                 std::string(page_api::kRefreshCommand).c_str());
    return 1;
  }
  std::printf("%s and the list of operations in %s are current\n",
              std::string(kDeclarations).c_str(), std::string(kDocument).c_str());
  return 0;
}

int sections(const page_api::Api& api, const fs::path& repo) {
  auto document = read(repo / kDocument);
  if (!document) return failed(document.error());
  auto missing = page_api::undocumented(api, *document);
  if (!missing) return failed(missing.error());
  for (const std::string& line : *missing) {
    std::fprintf(stderr, "%s: %s\n", std::string(kDocument).c_str(), line.c_str());
  }
  if (!missing->empty()) {
    std::fprintf(stderr, "%zu page method(s) have no section in %s; describe each there\n",
                 missing->size(), std::string(kDocument).c_str());
    return 1;
  }
  std::printf("every page method has its section in %s\n", std::string(kDocument).c_str());
  return 0;
}

int refresh(const page_api::Api& api, const fs::path& repo) {
  auto document = read(repo / kDocument);
  if (!document) return failed(document.error());
  auto copies = page_api::current_copies(api, *document);
  if (!copies) return failed(copies.error());
  const bool written = write(repo / kDeclarations, copies->declarations) &&
                       write(repo / kDocument, copies->document);
  return written ? 0 : 1;
}

int write_parts(const page_api::Api& api, const fs::path& out_dir) {
  auto script = page_api::forwarding_script(api);
  if (!script) return failed(script.error());
  auto declarations = page_api::declarations(api);
  if (!declarations) return failed(declarations.error());
  std::error_code error;
  fs::create_directories(out_dir, error);
  const bool written = write(out_dir / kForwardingScript, *script) &&
                       write(out_dir / fs::path(kDeclarations).filename(), *declarations);
  return written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc >= 2 ? argv[1] : "";
  const page_api::Api api = page_api::from_registry();
  if (mode == "list" && argc == 2) {
    auto listed = page_api::listing(api);
    if (!listed) return failed(listed.error());
    std::cout << *listed;
    return 0;
  }
  if (argc == 3) {
    const fs::path where = argv[2];
    if (mode == "write") return write_parts(api, where);
    if (mode == "check") return check(api, where);
    if (mode == "sections") return sections(api, where);
    if (mode == "refresh") return refresh(api, where);
  }
  std::fprintf(stderr,
               "usage: vossel-page-api write OUT_DIR | list | check REPO | sections REPO | "
               "refresh REPO\n");
  return 2;
}
