#pragma once
// Texts as the page's side writes them: names turned into page methods, words replaced, and
// texts quoted as JavaScript and TypeScript literals.

#include <string>
#include <string_view>

namespace vossel::page_api {

// The page method of an operation that takes its own name: "window.inner_size" is
// "window.innerSize".
std::string own_method(std::string_view name);
bool identifier(std::string_view text);
// `text` with `with` in place of `word` wherever that stands as a whole word.
std::string replace_word(std::string_view text, std::string_view word, std::string_view with);
bool has_word(std::string_view text, std::string_view word);
// A text as a JavaScript or TypeScript string literal in single quotes.
std::string js_string(std::string_view text);
// "window" as "Window".
std::string pascal(std::string_view facility);
std::string lower(std::string_view text);
// Each line of `text` that is not empty, after `indent`.
std::string indented(std::string_view text, std::string_view indent);

}  // namespace vossel::page_api
