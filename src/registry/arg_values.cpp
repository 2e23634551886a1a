// The readers of the values inside a call's arguments: its objects and arrays (see args.h).
#include "registry/args.h"

#include <string>
#include <vector>

#include "registry/arg_rules.h"

namespace vossel {

using namespace arg_rules;

const nlohmann::json* ArgObject::given(std::string_view key) const {
  const auto found = node_.value->find(key);
  return found == node_.value->end() || found->is_null() ? nullptr : &*found;
}

std::string_view ArgObject::argument_of(std::string_view key) const {
  return node_.argument.empty() ? key : std::string_view(node_.argument);
}

std::string ArgObject::path_of(std::string_view key) const {
  return node_.path.empty() ? std::string(key) : node_.path + "." + std::string(key);
}

ArgNode ArgObject::member(std::string_view key, const nlohmann::json* value,
                          std::string path) const {
  return ArgNode{node_.messages, node_.root, value, std::string(argument_of(key)), std::move(path)};
}

Result<std::string> ArgObject::text(std::string_view key, const TextRule& rule) const {
  const std::string path = path_of(key);
  const auto* value = given(key);
  if (value == nullptr) return node_.messages.missing(argument_of(key), path);
  return text_of(node_.messages, {argument_of(key), path}, *value, rule);
}

Result<std::optional<std::string>> ArgObject::optional_text(std::string_view key,
                                                            const TextRule& rule) const {
  const auto* value = given(key);
  if (value == nullptr) return std::optional<std::string>();
  auto text = text_of(node_.messages, {argument_of(key), path_of(key)}, *value, rule);
  if (!text) return text.failure();
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<bool>> ArgObject::optional_flag(std::string_view key) const {
  const auto* value = given(key);
  if (value == nullptr) return std::optional<bool>();
  auto flag = flag_of(node_.messages, {argument_of(key), path_of(key)}, *value);
  if (!flag) return flag.failure();
  return std::optional<bool>(*flag);
}

Result<std::int64_t> ArgObject::whole_number(std::string_view key, const WholeNumber& rule) const {
  const std::string path = path_of(key);
  const auto* value = given(key);
  if (value == nullptr) return node_.messages.missing(argument_of(key), path);
  auto number = whole_number_of(node_.messages, {argument_of(key), path}, *value, rule);
  if (!number) return number.failure();
  // A `false` that the rule lets stand for "not given" leaves a required number missing.
  if (!*number) return node_.messages.missing(argument_of(key), path);
  return **number;
}

Result<std::optional<std::size_t>> ArgObject::optional_choice(
    std::string_view key, std::span<const std::string_view> names) const {
  const auto* value = given(key);
  if (value == nullptr) return std::optional<std::size_t>();
  auto index = choice_of(node_.messages, {argument_of(key), path_of(key)}, *value, names);
  if (!index) return index.failure();
  return std::optional<std::size_t>(*index);
}

Result<ArgList> ArgObject::list(std::string_view key, const ItemCount& count) const {
  std::string path = path_of(key);
  const auto* value = given(key);
  if (value == nullptr) return node_.messages.missing(argument_of(key), path);
  if (auto wrong = check_array(node_.messages, {argument_of(key), path}, *value, count)) {
    return *wrong;
  }
  return ArgList(member(key, value, std::move(path)));
}

Result<std::optional<ArgList>> ArgObject::optional_list(std::string_view key,
                                                        const ItemCount& count) const {
  if (given(key) == nullptr) return std::optional<ArgList>();
  auto read = list(key, count);
  if (!read) return read.failure();
  return std::optional<ArgList>(std::move(*read));
}

Result<std::optional<ArgObject>> ArgObject::optional_object(std::string_view key,
                                                            std::string_view wanted) const {
  const auto* value = given(key);
  if (value == nullptr) return std::optional<ArgObject>();
  std::string path = path_of(key);
  if (!value->is_object()) return node_.messages.wrong(argument_of(key), path, *value, wanted);
  return std::optional<ArgObject>(ArgObject(member(key, value, std::move(path))));
}

Result<ArgObject> ArgObject::options(std::string_view key) const {
  static const nlohmann::json kNoOptions = nlohmann::json::object();
  const auto* value = given(key);
  if (value == nullptr) value = &kNoOptions;
  if (!value->is_object()) {
    return node_.messages.wrong(argument_of(key), path_of(key), *value, "an object");
  }
  return ArgObject(member(key, value, std::string()));
}

std::vector<std::string> ArgObject::keys() const {
  std::vector<std::string> keys;
  keys.reserve(node_.value->size());
  for (const auto& [key, value] : node_.value->items()) keys.push_back(key);
  return keys;
}

Result<std::string> ArgObject::entry_text(std::string_view key, const TextRule& rule) const {
  const std::string path = path_of(key);
  const auto found = node_.value->find(key);
  if (found == node_.value->end()) return node_.messages.missing(argument_of(key), path);
  return text_of(node_.messages, {argument_of(key), path}, *found, rule);
}

Failure ArgObject::refuse(std::string_view key, std::string_view rule) const {
  return node_.messages.rule(argument_of(key), path_of(key), rule);
}

std::string ArgList::path_of(std::size_t index) const {
  return node_.path + "[" + std::to_string(index) + "]";
}

Result<std::string> ArgList::text(std::size_t index, const TextRule& rule) const {
  return text_of(node_.messages, {node_.argument, path_of(index)}, (*node_.value)[index], rule);
}

Result<ArgObject> ArgList::object(std::size_t index) const {
  std::string path = path_of(index);
  const auto& item = (*node_.value)[index];
  if (!item.is_object()) return node_.messages.wrong(node_.argument, path, item, "an object");
  return ArgObject(ArgNode{node_.messages, node_.root, &item, node_.argument, std::move(path)});
}

Failure ArgList::refuse(std::size_t index, std::string_view rule) const {
  return node_.messages.rule(node_.argument, path_of(index), rule);
}

}  // namespace vossel
