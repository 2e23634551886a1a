/*
 * Small text helpers that build and test names, replace whole words, quote strings and indent
 * blocks. They share no state and return new strings or a bool, so calls can come in any order.
 * Character tests go through unsigned char, since the cctype functions are undefined for negative
 * values.
 */
#include "tools/page_text.h"

#include <algorithm>
#include <cctype>

#include "base/json_writer.h"

namespace vossel::page_api {

// Each underscore is dropped and the next character raised, so "inner_size" becomes "innerSize";
// dots pass through.
std::string own_method(std::string_view name) {
  std::string method;
  bool capital = false;
  for (const char c : name) {
    if (c == '_') {
      capital = true;
      continue;
    }
    method += capital ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    capital = false;
  }
  return method;
}

bool identifier(std::string_view text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
  });
}

// A match inside a longer word stays: replacing "Bytes" leaves "BytesLeft" alone.
std::string replace_word(std::string_view text, std::string_view word, std::string_view with) {
  const auto part_of_word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const auto end = at + word.size();
    const bool whole = (at == 0 || !part_of_word(text[at - 1])) &&
                       (end == text.size() || !part_of_word(text[end]));
    // from stays put here, so the skipped text is copied with the next append.
    if (!whole) continue;
    out.append(text.substr(from, at - from)).append(with);
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

bool has_word(std::string_view text, std::string_view word) {
  // Removing a whole word shortens the text, so any difference means it was there.
  return replace_word(text, word, "") != text;
}

std::string js_string(std::string_view text) {
  std::string json;
  append_json_string(json, text);
  std::string out = "'";
  // The bounds leave out JSON's own double quotes; it's comes out as 'it\'s'.
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    if (json[i] == '\\' && json[i + 1] == '"') continue;
    if (json[i] == '\'') out += '\\';
    out += json[i];
  }
  return out + "'";
}

std::string pascal(std::string_view facility) {
  std::string name(facility);
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string indented(std::string_view text, std::string_view indent) {
  std::string out;
  std::size_t from = 0;
  while (from < text.size()) {
    auto end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    const auto line = text.substr(from, end - from);
    // Empty lines get no indent, which avoids trailing spaces. The last line gains a newline if it
    // had none.
    if (!line.empty()) out.append(indent).append(line);
    out += '\n';
    from = end + 1;
  }
  return out;
}

}  // namespace vossel::page_api
