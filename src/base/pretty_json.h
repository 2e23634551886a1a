#pragma once
// The settings file's text: a JSON value written with two-space indents, exactly as
// nlohmann::json's dump(2) writes it, so that files written before and after read the same.

#include <string>

#include <nlohmann/json.hpp>

namespace vossel {

// Throws nlohmann::json::type_error for a string that is not valid UTF-8, as dump(2) does.
std::string to_pretty_json(const nlohmann::json& value);

}  // namespace vossel
