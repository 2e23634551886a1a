#pragma once
// The rules on one value of a call's arguments, the same for the arguments themselves (ArgsReader)
// and for what is inside them (ArgObject, ArgList), each failing with the reader's messages.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "registry/arg_messages.h"

namespace vossel::arg_rules {

// Where a value stands, for its messages: the call's argument that holds it and its path.
struct Place {
  std::string_view argument;
  std::string_view path;
};

Result<std::string> text_of(const ArgMessages& messages, Place at, const nlohmann::json& value,
                            const TextRule& rule);
Result<bool> flag_of(const ArgMessages& messages, Place at, const nlohmann::json& value);
// A whole number, or nullopt for a `false` that the rule lets stand for "not given".
Result<std::optional<std::int64_t>> whole_number_of(const ArgMessages& messages, Place at,
                                                    const nlohmann::json& value,
                                                    const WholeNumber& rule);
Result<std::size_t> choice_of(const ArgMessages& messages, Place at, const nlohmann::json& value,
                              std::span<const std::string_view> names);
std::optional<Failure> check_array(const ArgMessages& messages, Place at,
                                   const nlohmann::json& value, const ItemCount& count);

}  // namespace vossel::arg_rules
