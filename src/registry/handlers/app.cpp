#include "registry/handlers/app.h"

#include <string>

namespace vossel::handlers {
namespace {

// The listener itself lives in the page, on its event stream; the registry checks the event's
// name and tells the page which stream event to follow.
Result<std::string> listener_event(Call& call) {
  auto event = call.args.operation_text("event");
  if (!event) return event.failure();
  if (*event != kHandOverEvent) {
    return fail("Unknown app event " + *event +
                "; known app events: " + std::string(kHandOverEvent));
  }
  return std::string(kAppEventPrefix) + *event;
}

}  // namespace

Reply app_version(Call& call) {
  return json_reply(call.about.version);
}

Reply app_name(Call& call) {
  return json_reply(call.about.name);
}

Reply app_shell_version(Call& call) {
  return json_reply(call.about.shell_version);
}

Reply app_identifier(Call& call) {
  return json_reply(call.about.identifier);
}

Reply app_bundle_type(Call& call) {
  return call.about.bundle_type ? json_reply(*call.about.bundle_type) : json_reply(nullptr);
}

Reply app_register_listener(Call& call) {
  auto event = listener_event(call);
  return event ? json_reply(*event) : refuse(event.failure());
}

Reply app_remove_listener(Call& call) {
  auto event = listener_event(call);
  return event ? done() : refuse(event.failure());
}

// Pages cannot open windows of their own: the app has its one window, and a link that asks for a
// new one opens in the default browser.
Reply app_supports_multiple_windows(Call&) {
  return json_reply(false);
}

}  // namespace vossel::handlers
