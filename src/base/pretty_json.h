#pragma once
// The settings file's text: a JSON value written with two-space indents, exactly as
// nlohmann::json's dump(2) writes it, so that files written before and after read the same.

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vossel {

// Fails, writing nothing, where the text could not be read back as it was: a string that is not
// valid UTF-8 (with the library's own text, as dump(2) gives it) or arrays and objects nested
// more than `max_nesting` deep, the value itself counted. The printer recurses once per level,
// so the limit also bounds its stack.
Result<std::string> to_pretty_json(const nlohmann::json& value, std::size_t max_nesting);

}  // namespace vossel
