#include "registry/handlers/app.h"

#include <string>
#include <utility>

namespace vossel::handlers {

Result<ListenerArgs> decode_listener_args(ArgsReader& args) {
  auto event = args.operation_text("event");
  if (!event) return event.failure();
  if (*event != kHandOverEvent && *event != kOpenUrlEvent) {
    return fail("Unknown app event " + *event + "; known app events: " +
                std::string(kHandOverEvent) + ", " + std::string(kOpenUrlEvent));
  }
  return ListenerArgs{std::string(kAppEventPrefix) + *event};
}

Reply app_version(Call& call) {
  return text(call.about.version);
}

Reply app_name(Call& call) {
  return text(call.about.name);
}

Reply app_shell_version(Call& call) {
  return text(call.about.shell_version);
}

Reply app_identifier(Call& call) {
  return text(call.about.identifier);
}

Reply app_bundle_type(Call& call) {
  return optional_text(call.about.bundle_type);
}

Reply app_register_listener(Call& call) {
  return answer(and_then(decode_listener_args(call.args), [&](ListenerArgs args) -> Result<Reply> {
    call.page.events.listening(caller(call).label(), args.stream_event);
    return text(args.stream_event);
  }));
}

Reply app_remove_listener(Call& call) {
  return answer(
      and_then(decode_listener_args(call.args), [](ListenerArgs) -> Result<void> { return {}; }));
}

// Pages cannot open windows of their own: the app has its one window, and a link that asks for a
// new one opens in the default browser.
Reply app_supports_multiple_windows(Call&) {
  return boolean(false);
}

}  // namespace vossel::handlers
