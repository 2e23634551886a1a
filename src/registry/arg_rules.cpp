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

namespace {

constexpr std::string_view kNotAnObject = "the arguments must be an object";

}  // namespace

Failure ArgMessages::invalid(std::string_view argument, const std::string& reason) const {
  if (texts_ != ArgTexts::command) return fail(reason);
  return fail("invalid args `" + std::string(argument) + "` for command `" + std::string(command_) +
              "`: " + reason);
}

Failure ArgMessages::missing(std::string_view argument, std::string_view path) const {
  const std::string missing = "missing required key " + std::string(path);
  if (texts_ != ArgTexts::command) return fail(missing);
  return invalid(argument, "command " + std::string(command_) + " " + missing);
}

Failure ArgMessages::wrong(std::string_view argument, std::string_view path,
                           const nlohmann::json& found, std::string_view wanted) const {
  switch (texts_) {
    case ArgTexts::command:
      return invalid(argument, json::invalid_type(found, wanted).message);
    case ArgTexts::update_options:
      return fail("invalid value for the update option `" + std::string(argument) +
                  "`: " + json::invalid_type(found, wanted).message);
    case ArgTexts::operation:
      break;
  }
  return fail("key " + std::string(path) + " must be " + std::string(wanted));
}

Failure ArgMessages::rule(std::string_view argument, std::string_view path,
                          std::string_view rule) const {
  return invalid(argument, "key " + std::string(path) + " " + std::string(rule));
}

Failure ArgMessages::not_an_object(const nlohmann::json& found) const {
  if (texts_ == ArgTexts::command) return fail(json::invalid_type(found, "a map").message);
  return fail(std::string(kNotAnObject));
}

Failure ArgMessages::binary_body(std::string_view argument) const {
  if (texts_ != ArgTexts::command) return fail(std::string(kNotAnObject));
  return invalid(argument, "command " + std::string(command_) + " expected a value for key " +
                               std::string(argument) + " but the IPC call used a bytes payload");
}

}  // namespace vossel
