#pragma once
// The application information a page may ask for (name, version, identifier, how the app was
// installed, which toolkit versions run it) and the app's own events it may listen for, one row
// per operation like the shell's other tables.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/invocation.h"

namespace vossel::gtk {

// Fixed for the whole run; gathered once at start-up.
struct AppInformation {
  std::string name;
  std::string version;
  std::string identifier;
  // How the app was installed ("deb", "archive"), or nullopt when it runs from elsewhere.
  std::optional<std::string> bundle_type;
};

// The app's own events, as the page names them, and the event each travels as on the pages'
// event streams: "hand-over" travels as "app:hand-over".
inline constexpr std::string_view kAppEventPrefix = "app:";
inline constexpr std::string_view kHandOverEvent = "hand-over";

struct AppCall {
  const AppInformation& info;
  const nlohmann::json& args;
};

struct AppOperation {
  std::string_view name;  // "app.<operation>"
  Reply (*run)(AppCall& call);
};

// "WebKitGTK <major.minor.micro>, GTK <major.minor.micro>", the versions of the libraries that
// run the app, as loaded (not as built against).
std::string shell_version();

// Runs the operation when `name` is one of the table's, with the request body as its
// arguments; nullopt for any other name.
std::optional<Reply> run_app_operation(std::string_view name, std::string_view body,
                                       const AppInformation& info);

}  // namespace vossel::gtk
