#pragma once
// Strict decoding of JSON values into typed fields. The messages name what was found and what
// was expected ("invalid type: floating point `120.0`, expected i32", "missing field `title`"),
// so a page author can tell at once what to fix.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vossel::json {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence",
// "map".
std::string describe(const nlohmann::json& value);

Failure invalid_type(const nlohmann::json& found, std::string_view expected);
Failure missing_field(std::string_view field);

Result<std::string> decode_string(const nlohmann::json& value);
// Whole numbers only: 120.0 is a fraction, not an integer.
Result<std::int32_t> decode_i32(const nlohmann::json& value);

// One field of an object, given its value or nullptr when the object has no such key. A text
// field without an optional is required and fails with missing_field() when absent; optional
// fields may be absent or null, which leaves `out` empty.
std::optional<Failure> decode_field(const nlohmann::json* value, std::string_view field,
                                    std::string& out);
std::optional<Failure> decode_field(const nlohmann::json* value, std::string_view field,
                                    std::optional<std::string>& out);
std::optional<Failure> decode_field(const nlohmann::json* value, std::string_view field,
                                    std::optional<std::int32_t>& out);

}  // namespace vossel::json
