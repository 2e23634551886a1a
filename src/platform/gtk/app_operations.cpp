#include "platform/gtk/app_operations.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "base/json_scan.h"

namespace vossel::gtk {
namespace {

Reply json_value(const nlohmann::json& value) {
  return Reply::value(value.dump());
}

Reply version(AppCall& call) {
  return json_value(call.info.version);
}

Reply name(AppCall& call) {
  return json_value(call.info.name);
}

Reply identifier(AppCall& call) {
  return json_value(call.info.identifier);
}

Reply bundle_type(AppCall& call) {
  return call.info.bundle_type ? json_value(*call.info.bundle_type) : json_value(nullptr);
}

Reply shell_version_of(AppCall&) {
  return json_value(shell_version());
}

// Pages cannot open windows of their own: the app has its one window, and a link that asks
// for a new one opens in the default browser.
Reply supports_multiple_windows(AppCall&) {
  return json_value(false);
}

// The listener itself lives in the page, on its event stream; the shell checks the caller and
// the event's name, and tells the page which stream event to follow.
Reply listener_event(AppCall& call) {
  const auto& args = call.args;
  if (!args.is_object()) return Reply::message("the arguments must be an object");
  const auto found = args.find("event");
  if (found == args.end()) return Reply::message("missing required key event");
  if (!found->is_string()) return Reply::message("key event must be a string");
  const std::string event = found->get<std::string>();
  if (event != kHandOverEvent) {
    return Reply::message("Unknown app event " + event +
                          "; known app events: " + std::string(kHandOverEvent));
  }
  return json_value(std::string(kAppEventPrefix) + event);
}

Reply remove_listener(AppCall& call) {
  const Reply checked = listener_event(call);
  return checked.ok() ? Reply::value("null") : checked;
}

const AppOperation kOperations[] = {
    {"app.version", version},
    {"app.name", name},
    {"app.shell_version", shell_version_of},
    {"app.identifier", identifier},
    {"app.bundle_type", bundle_type},
    {"app.register_listener", listener_event},
    {"app.remove_listener", remove_listener},
    {"app.supports_multiple_windows", supports_multiple_windows},
};

std::string dotted(guint major, guint minor, guint micro) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

}  // namespace

std::string shell_version() {
  return "WebKitGTK " +
         dotted(webkit_get_major_version(), webkit_get_minor_version(),
                webkit_get_micro_version()) +
         ", GTK " +
         dotted(gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version());
}

std::optional<Reply> run_app_operation(std::string_view name, std::string_view body,
                                       const AppInformation& info) {
  const auto found = std::find_if(std::begin(kOperations), std::end(kOperations),
                                  [&](const AppOperation& row) { return row.name == name; });
  if (found == std::end(kOperations)) return std::nullopt;
  const auto args = json_scan::parse_arguments(body);
  if (!args) return Reply::message(args.error());
  AppCall call{info, *args};
  return found->run(call);
}

}  // namespace vossel::gtk
