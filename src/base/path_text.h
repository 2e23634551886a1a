#pragma once
// Path text on POSIX rules, as the pages' path operations offer it: "/" separates components,
// a leading "/" makes a path absolute, and nothing here touches the file system. Paths are text
// (bytes), never checked for existence, and links are not resolved.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vossel::path_text {

bool is_absolute(std::string_view path);

// Removes empty and "." components and resolves ".." against the component before it. ".." at
// the start of a relative path stays; at the root of an absolute one it is dropped. A trailing
// separator is kept. The empty path is ".".
std::string normalize(std::string_view path);

// The non-empty parts joined with "/" and normalized; "." when every part is empty.
std::string join(std::span<const std::string> parts);

// The absolute path that the parts name when read from right to left until one is absolute,
// with `working_folder` in front when none is; normalized, with no trailing separator except the
// root itself.
std::string resolve(std::span<const std::string> parts, std::string_view working_folder);

// The path without its last component and without the separators before it: "." when there is
// no other component, "/" for a component at the root. Trailing separators are ignored.
std::string dirname(std::string_view path);

// The last component, trailing separators ignored; "" for the root and the empty path. A
// `suffix` that ends the name is taken off, unless it is the whole name.
std::string basename(std::string_view path, std::optional<std::string_view> suffix = {});

// The last component's ending from its last "." on, the dots that begin the name left out of
// the search: ".wav" for "kick.wav", "." for "kick.", "" for "kick", ".bashrc" and "..".
std::string extname(std::string_view path);

}  // namespace vossel::path_text
