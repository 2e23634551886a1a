#include "tools/document_sections.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <span>

#include "tools/page_text.h"

namespace vossel::page_api {
namespace {

// The anchor a heading gets where the document is shown: lower case, without punctuation, with
// hyphens for spaces, and a number after a repeated one.
std::string anchor_of(std::string_view heading, std::map<std::string, int>& seen) {
  std::string anchor;
  for (const char c : heading) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte)) {
      anchor += static_cast<char>(std::tolower(byte));
    } else if (c == ' ') {
      anchor += '-';
    } else if (c == '-' || c == '_') {
      anchor += c;
    }
  }
  const int repeats = seen[anchor]++;
  return repeats == 0 ? anchor : anchor + "-" + std::to_string(repeats);
}

// How surely a section describes what it mentions: by its heading, in a table's row (where
// the operations are listed one to a row), or somewhere in its text; 0 when it does not.
int describes(const Section& section, std::span<const std::string> mentions) {
  const auto in = [&](std::string_view text) {
    return std::any_of(mentions.begin(), mentions.end(), [&](const std::string& mention) {
      return text.find(mention) != std::string_view::npos;
    });
  };
  if (in(section.heading)) return 3;
  std::string_view body = section.body;
  int found = 0;
  while (!body.empty()) {
    const auto end = std::min(body.find('\n'), body.size());
    const auto line = body.substr(0, end);
    if (in(line)) found = std::max(found, line.starts_with("|") ? 2 : 1);
    body.remove_prefix(std::min(end + 1, body.size()));
  }
  return found;
}

// The section that describes most surely, the first of those that describe equally.
const Section* best_section(const std::vector<Section>& sections,
                            std::span<const std::string> mentions,
                            std::string_view heading_about = {}) {
  const Section* best = nullptr;
  int best_rank = 0;
  for (const Section& section : sections) {
    if (!heading_about.empty() && lower(section.heading).find(heading_about) == std::string::npos) {
      continue;
    }
    const int rank = describes(section, mentions);
    if (rank > best_rank) {
      best = &section;
      best_rank = rank;
    }
  }
  return best;
}

}  // namespace

Result<SplitDocument> split(std::string_view document) {
  const auto begin = document.find(kListBegin);
  const auto end = document.find(kListEnd);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
    return fail("the document holds no list of operations between the lines " +
                std::string(kListBegin) + " and " + std::string(kListEnd));
  }
  const auto after_begin = document.find('\n', begin);
  return SplitDocument{document.substr(0, after_begin + 1), document.substr(end)};
}

std::vector<Section> sections_of(std::string_view document) {
  std::vector<Section> sections;
  std::map<std::string, int> seen;
  bool in_fence = false;
  bool in_list = false;
  std::size_t from = 0;
  while (from < document.size()) {
    auto end = document.find('\n', from);
    if (end == std::string_view::npos) end = document.size();
    const auto line = document.substr(from, end - from);
    from = end + 1;
    if (line.starts_with(kListBegin)) in_list = true;
    if (line.starts_with(kListEnd)) {
      in_list = false;
      continue;
    }
    if (in_list) continue;
    if (line.starts_with("```")) in_fence = !in_fence;
    if (!in_fence && line.starts_with("#")) {
      const auto text = line.substr(std::min(line.find(' '), line.size()));
      const auto heading = text.substr(std::min(text.find_first_not_of(' '), text.size()));
      sections.push_back({std::string(heading), anchor_of(heading, seen), {}});
      continue;
    }
    if (!sections.empty()) sections.back().body.append(line).append("\n");
  }
  return sections;
}

const Section* section_of(const std::vector<Section>& sections, const Method& method) {
  if (method.on_bridge()) {
    const std::string mention[] = {"`" + method.holder + "." + method.name + "("};
    return best_section(sections, mention);
  }
  const std::string mention[] = {"`" + method.name + "("};
  return best_section(sections, mention, "the " + lower(method.holder) + " object");
}

const Section* section_of(const std::vector<Section>& sections, const Operation& row) {
  const std::string name =
      row.is_command() ? std::string(row.name) : std::string(facility_of(row.name));
  const std::string mentions[] = {"`" + name + "`", "`" + name + "("};
  return best_section(sections, mentions);
}

}  // namespace vossel::page_api
