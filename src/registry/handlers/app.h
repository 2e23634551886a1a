#pragma once
// What the app says of itself, and the page's listeners for the app's own events.

#include <string>
#include <string_view>

#include "registry/call.h"

namespace vossel::handlers {

// The app's own events, as the page names them, and the event each travels as on the pages'
// event streams: "hand-over" travels as "app:hand-over".
inline constexpr std::string_view kAppEventPrefix = "app:";
inline constexpr std::string_view kHandOverEvent = "hand-over";
// A link of the app's scheme was opened; its payload is {url}.
inline constexpr std::string_view kOpenUrlEvent = "open-url";

// The listener itself lives in the page, on its event stream; the registry checks the event's
// name, tells the shell that the calling window listens for it, and tells the page which stream
// event to follow. The page listens on its stream before it registers, so that an event the
// shell sends in answer to the registration (a link it kept, say) reaches the listener.
struct ListenerArgs {
  std::string stream_event;
};
Result<ListenerArgs> decode_listener_args(ArgsReader& args);

Reply app_version(Call& call);
Reply app_name(Call& call);
Reply app_shell_version(Call& call);
Reply app_identifier(Call& call);
Reply app_bundle_type(Call& call);
Reply app_register_listener(Call& call);
Reply app_remove_listener(Call& call);
Reply app_supports_multiple_windows(Call& call);

}  // namespace vossel::handlers
