/*
 * Turns single values of a parsed JSON document into strings and 32-bit integers, or into a
 * failure text that names the value found. The decode_field overloads report success as an empty
 * optional and a problem as a Failure. The required string overload also serves decode_string, and
 * the optional integer overload leaves its type and range checks to decode_i32.
 */
#include "base/json_decode.h"

#include <limits>

namespace vossel::json {

std::string describe(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return "boolean `" + value.dump() + "`";
    case Type::number_integer:
    case Type::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Type::number_float:
      return "floating point `" + value.dump() + "`";
    case Type::string:
      // dump() writes the quotes and escapes of a string itself, so no backticks are added here.
      return "string " + value.dump();
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
    case Type::discarded:
      break;
  }
  return "unknown value";
}

Failure invalid_type(const nlohmann::json& found, std::string_view expected) {
  return fail("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Failure missing_field(std::string_view field) {
  return fail("missing field `" + std::string(field) + "`");
}

Result<std::string> decode_string(const nlohmann::json& value) {
  std::string text;
  // The address is not null, so the missing-field branch cannot be reached and the empty field
  // name goes unused.
  if (auto failed = decode_field(&value, {}, text)) return *failed;
  return text;
}

Result<std::int32_t> decode_i32(const nlohmann::json& value) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // Unsigned comes first because is_number_integer() is true for unsigned numbers as well. Read as
  // int64, 18446744073709551615 would become -1 and pass the range check below.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(kMax)) {
      return fail("invalid value: integer `" + value.dump() + "`, expected i32");
    }
    return static_cast<std::int32_t>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // Negative numbers from parsed text arrive here: -2147483648 passes and -2147483649 fails.
    if (number < kMin || number > kMax) {
      return fail("invalid value: integer `" + value.dump() + "`, expected i32");
    }
    return static_cast<std::int32_t>(number);
  }
  return invalid_type(value, "i32");
}

std::optional<Failure> decode_field(const nlohmann::json* value, std::string_view field,
                                    std::string& out) {
  if (value == nullptr) return missing_field(field);
  if (!value->is_string()) return invalid_type(*value, "a string");
  out = value->get_ref<const std::string&>();
  return std::nullopt;
}

std::optional<Failure> decode_field(const nlohmann::json* value, std::string_view,
                                    std::optional<std::string>& out) {
  // Success without touching `out`: a value the caller left in it stays.
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) return invalid_type(*value, "a string");
  out = value->get_ref<const std::string&>();
  return std::nullopt;
}

std::optional<Failure> decode_field(const nlohmann::json* value, std::string_view,
                                    std::optional<std::int32_t>& out) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  auto number = decode_i32(*value);
  if (!number) return number.failure();
  out = *number;
  return std::nullopt;
}

}  // namespace vossel::json
