#pragma once
// The document's hand-written part read as sections, each heading with the text below it, and
// the section that describes a page method or a row found among them.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "registry/registry.h"
#include "tools/page_methods.h"

namespace vossel::page_api {

// The marker lines between which the document holds the generated list.
inline constexpr std::string_view kListBegin =
    "<!-- operations:begin (written by vossel-page-api from the registry: do not edit) -->";
inline constexpr std::string_view kListEnd = "<!-- operations:end -->";

// The document's sections: each heading with the text below it, up to the next heading, outside
// the generated list.
struct Section {
  std::string heading;
  std::string anchor;
  std::string body;
};

struct SplitDocument {
  std::string_view before;  // up to and with the first marker line
  std::string_view after;   // from the second marker line on
};

// Fails when the document holds no list between the marker lines.
Result<SplitDocument> split(std::string_view document);
std::vector<Section> sections_of(std::string_view document);

// The section that describes a method. A method of an object the bridge hands out is named bare
// ("`set(") in the section about that object ("The store object").
const Section* section_of(const std::vector<Section>& sections, const Method& method);
// The section that names a command, or a facility that is not offered; nullptr when none does.
const Section* section_of(const std::vector<Section>& sections, const Operation& row);

}  // namespace vossel::page_api
