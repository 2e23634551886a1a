#include "registry/arg_rules.h"

#include <limits>

#include "base/file_system.h"
#include "base/json_decode.h"

namespace vossel {
namespace arg_rules {
namespace {

std::string array_wanted(const ItemCount& count) {
  if (count.items.empty()) return "an array";
  std::string wanted = "an array of " + std::to_string(count.least);
  if (count.most == ItemCount::kUnbounded) return wanted + " or more " + std::string(count.items);
  return wanted + " to " + std::to_string(count.most) + " " + std::string(count.items);
}

}  // namespace

Result<std::string> text_of(const ArgMessages& messages, Place at, const nlohmann::json& value,
                            const TextRule& rule) {
  if (!value.is_string()) return messages.wrong(at.argument, at.path, value, rule.wanted);
  const auto& text = value.get_ref<const std::string&>();
  if (rule.empty == Empty::refused && text.empty()) {
    return messages.rule(at.argument, at.path, "must not be empty");
  }
  if (rule.nul == Nul::refused && fs::holds_nul(text)) {
    return messages.rule(at.argument, at.path, "must not hold NUL");
  }
  return text;
}

Result<bool> flag_of(const ArgMessages& messages, Place at, const nlohmann::json& value) {
  if (!value.is_boolean()) return messages.wrong(at.argument, at.path, value, "a boolean");
  return value.get<bool>();
}

Result<std::optional<std::int64_t>> whole_number_of(const ArgMessages& messages, Place at,
                                                    const nlohmann::json& value,
                                                    const WholeNumber& rule) {
  using Number = std::optional<std::int64_t>;
  if (rule.false_means == FalseMeans::not_given && value.is_boolean() && !value.get<bool>()) {
    return Number();
  }
  // The parser keeps every integer from 0 up as unsigned; one above the signed range is out of
  // every rule's bounds, and the others compare as signed.
  const bool beyond_signed =
      value.is_number_unsigned() &&
      value.get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (value.is_number_integer() && !beyond_signed) {
    const auto number = value.get<std::int64_t>();
    if (number >= rule.least && number <= rule.most) return Number(number);
  }
  return messages.wrong(at.argument, at.path, value, rule.wanted);
}

Result<std::size_t> choice_of(const ArgMessages& messages, Place at, const nlohmann::json& value,
                              std::span<const std::string_view> names) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t index = 0; index < names.size(); ++index) {
      if (text == names[index]) return index;
    }
  }
  std::string wanted = "one of ";
  for (std::size_t index = 0; index < names.size(); ++index) {
    wanted += (index == 0 ? "" : ", ") + std::string(names[index]);
  }
  return messages.wrong(at.argument, at.path, value, wanted);
}

std::optional<Failure> check_array(const ArgMessages& messages, Place at,
                                   const nlohmann::json& value, const ItemCount& count) {
  if (!value.is_array() || value.size() < count.least || value.size() > count.most) {
    return messages.wrong(at.argument, at.path, value, array_wanted(count));
  }
  return std::nullopt;
}

}  // namespace arg_rules

}  // namespace vossel
