/*
 * Decodes the arguments of an event sent by a page, checking the name's length, characters and
 * prefix before the target and payload, and failing with the first rule broken.
 */
#include "registry/event_args.h"

#include <algorithm>
#include <string_view>

namespace vossel {
namespace {

// An absent key and a null one fail with different messages, since null counts as a value that is
// not a string here.
Result<std::string> required_text(const nlohmann::json& args, const char* key) {
  const auto found = args.find(key);
  if (found == args.end()) return fail(std::string("missing required key ") + key);
  if (!found->is_string()) return fail(std::string("key ") + key + " must be a string");
  std::string text = found->get<std::string>();
  if (text.empty()) return fail(std::string("key ") + key + " must not be empty");
  return text;
}

}  // namespace

Result<EmitArgs> decode_emit_args(const nlohmann::json& args, EmitReach reach) {
  if (!args.is_object()) return fail("the arguments must be an object");
  EmitArgs decoded;
  auto event = required_text(args, "event");
  if (!event) return event.failure();
  if (event->size() > kMaxEventName) {
    return fail("key event must be at most " + std::to_string(kMaxEventName) + " bytes");
  }
  // The cast keeps bytes from 0x80 up, as in UTF-8 letters, from being negative and taken for
  // control characters.
  const bool control = std::any_of(event->begin(), event->end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
  });
  if (control) return fail("key event must not hold control characters");
  // Only the start counts: "app:ready" is refused, "my-app:ready" and "app" pass.
  for (const std::string_view reserved : {"window:", "stream:", "store:", "app:"}) {
    if (event->starts_with(reserved)) {
      return fail("event names starting with " + std::string(reserved) + " are the shell's");
    }
  }
  decoded.event = std::move(*event);
  if (reach == EmitReach::one_window) {
    auto target = required_text(args, "target");
    if (!target) return target.failure();
    decoded.target = std::move(*target);
  }
  const auto payload = args.find("payload");
  decoded.payload = payload == args.end() ? nlohmann::json(nullptr) : *payload;
  return decoded;
}

}  // namespace vossel
