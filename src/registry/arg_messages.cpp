#include "registry/arg_messages.h"

#include "base/json_decode.h"

namespace vossel {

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
