#pragma once
// Finding values in JSON text without building a document: the argument object of an
// invocation may hold a byte array of almost 2 GB of text, which must be decoded in place by a
// dedicated loop rather than parsed into a tree.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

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

// Called for each member of an object with the offsets of its key's string token and of its
// value (white space skipped); returns the offset just past the value, or a failure that ends
// the walk.
using MemberVisitor = Result<std::size_t> (*)(void* context, std::size_t key_at,
                                              std::size_t value_at);

// Walks the object that starts at `at` (which must point at '{') member by member, checking
// its syntax, and returns the offset just past its closing brace. The one object walker of the
// program: the argument reader, the command runner and the scanner all read objects with it.
Result<std::size_t> walk_object(std::string_view text, std::size_t at, void* context,
                                MemberVisitor visit);

template <typename Visit>
Result<std::size_t> walk_object(std::string_view text, std::size_t at, Visit&& visit) {
  return walk_object(text, at, &visit, [](void* context, std::size_t key_at, std::size_t value_at) {
    return (*static_cast<std::remove_reference_t<Visit>*>(context))(key_at, value_at);
  });
}

}  // namespace vossel::json_scan
