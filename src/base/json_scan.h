#pragma once
// Finding values in JSON text without building a document: the argument object of an
// invocation may hold a byte array of almost 2 GB of text, which must be decoded in place by a
// dedicated loop rather than parsed into a tree.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vossel::json_scan {

// "at line L column C" for a byte offset, for messages about malformed text.
std::string position(std::string_view text, std::size_t offset);

std::size_t skip_white_space(std::string_view text, std::size_t at);

// Checks one JSON value starting at `at` (white space already skipped) and returns the offset
// just past it.
Result<std::size_t> skip_value(std::string_view text, std::size_t at);

// Reads the string token at `at` (which must be '"'), unescaped, and moves `at` past it.
Result<std::string> read_string(std::string_view text, std::size_t& at);

}  // namespace vossel::json_scan
