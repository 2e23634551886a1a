#pragma once
// Finding values in JSON text without building a document: the argument object of an
// invocation may hold a byte array of almost 2 GB of text, which must be decoded in place by a
// dedicated loop rather than parsed into a tree.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.h"

namespace vossel::json_scan {

// The deepest nesting of arrays and objects in any JSON text the app takes in, the outermost
// array or object counted: the argument object of a page's call and the root object of a store
// file each take one level. A value that a page sets in a store therefore nests at most one
// level less, exactly as it then sits in the file, so that the app never writes a store file it
// cannot read back whole. The copies, comparisons and printers that walk a value take a stack
// frame per level, and each save re-indents every level; the limit keeps all of them small.
inline constexpr std::size_t kMaxNesting = 512;

// The offset at which `text` opens its (limit + 1)th array or object inside the others, or
// npos when it never nests that deep. Brackets in strings do not count. Nothing else is
// checked: malformed text is the parser's to refuse. It keeps no stack, so text of any depth
// costs one pass.
std::size_t find_nesting_over(std::string_view text, std::size_t limit);

// Whether the argument text of a call nests deeper than kMaxNesting, the argument object
// counted, and under which key. Every reader of a page's arguments asks before it builds anything
// from them.
enum class Nesting { within_limit, too_deep };
struct ArgumentNesting {
  Nesting nesting = Nesting::within_limit;
  // The key, as the page spelt it, of the argument whose value nests too deep; none when the text
  // is no object.
  std::optional<std::string> key;
};
ArgumentNesting argument_nesting(std::string_view text);

// "at line L column C" for a byte offset, for messages about malformed text.
std::string position(std::string_view text, std::size_t offset);

std::size_t skip_white_space(std::string_view text, std::size_t at);

// Checks one JSON value starting at `at` (white space already skipped) and returns the offset
// just past it. `levels_above` is the number of arrays and objects around the value, which
// count towards kMaxNesting: a value nested deeper fails with "recursion limit exceeded".
Result<std::size_t> skip_value(std::string_view text, std::size_t at, std::size_t levels_above = 0);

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
