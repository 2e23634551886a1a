#include "tools/signature.h"

#include "tools/page_text.h"

namespace vossel::page_api {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// How the character at `i` changes the depth of the types' brackets: +1 where one opens, -1 where
// one closes (but not at the ">" of an arrow), else 0.
int depth_step(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (c == '(' || c == '<' || c == '[' || c == '{') return 1;
  const bool arrow = c == '>' && i > 0 && text[i - 1] == '=';
  if (c == ')' || c == ']' || c == '}' || (c == '>' && !arrow)) return -1;
  return 0;
}

// Where the bracket that `text` opens at `at` closes, counting the brackets of the types in
// between; npos when it does not.
std::size_t closing(std::string_view text, std::size_t at) {
  int depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const int step = depth_step(text, i);
    depth += step;
    if (step < 0 && depth == 0) return i;
  }
  return std::string_view::npos;
}

// The pieces of a list between its commas, outside the brackets of the types.
std::vector<std::string_view> split_list(std::string_view text) {
  std::vector<std::string_view> pieces;
  int depth = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    depth += depth_step(text, i);
    if (text[i] == ',' && depth == 0) {
      pieces.push_back(text.substr(from, i - from));
      from = i + 1;
    }
  }
  if (!trimmed(text).empty()) pieces.push_back(text.substr(from));
  return pieces;
}

Result<Param> parse_param(std::string_view text) {
  text = trimmed(text);
  Param param;
  if (text.starts_with("...")) {
    param.presence = Param::Presence::rest;
    text.remove_prefix(3);
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || trimmed(text.substr(colon + 1)).empty()) {
    return fail("a parameter without a type: \"" + std::string(text) + "\"");
  }
  std::string_view name = trimmed(text.substr(0, colon));
  if (name.ends_with('?')) {
    if (param.presence == Param::Presence::rest) return fail("an optional rest parameter");
    param.presence = Param::Presence::optional;
    name.remove_suffix(1);
  }
  if (!identifier(name)) return fail("a parameter named \"" + std::string(name) + "\"");
  param.name = name;
  param.type = trimmed(text.substr(colon + 1));
  return param;
}

}  // namespace

Result<Signature> parse_signature(std::string_view text) {
  Signature signature;
  const auto open = text.find_first_of("(<");
  if (open == std::string_view::npos) return fail("no parameter list");
  signature.place = text.substr(0, open);
  std::size_t at = open;
  if (text[at] == '<') {
    const auto end = closing(text, at);
    if (end == std::string_view::npos) return fail("unclosed type parameters");
    signature.generics = text.substr(at, end + 1 - at);
    at = end + 1;
  }
  const auto end = at < text.size() && text[at] == '(' ? closing(text, at) : std::string_view::npos;
  if (end == std::string_view::npos) return fail("no closed parameter list");
  for (const std::string_view piece : split_list(text.substr(at + 1, end - at - 1))) {
    auto param = parse_param(piece);
    if (!param) return param.failure();
    signature.params.push_back(std::move(*param));
  }
  const std::string_view after = trimmed(text.substr(end + 1));
  if (!after.starts_with(':') || trimmed(after.substr(1)).empty()) return fail("no reply type");
  signature.reply = trimmed(after.substr(1));
  return signature;
}

}  // namespace vossel::page_api
