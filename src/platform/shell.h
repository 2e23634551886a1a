#pragma once
// The webview window shell as the start-up code sees it: a builder that takes the facilities
// and the setup hook, and an application that runs the main loop. The GTK
// backend implements it in backends/gtk; a macOS backend can join behind the same interface.

#include <functional>
#include <memory>
#include <string_view>

#include "base/invocation.h"
#include "base/result.h"
#include "config/app_context.h"
#include "platform/platform.h"

namespace vossel::platform {

// The facilities whose settings the shell reads when it builds the application. The page
// operations of every other facility are always in the registry and need nothing from start-up.
enum class Facility {
  opener,   // whether a link that asks for a new window opens in the user's default application
  updater,  // the registry offers the updater's operations only when it is registered
};

enum class ClickedLinks { stay_in_page, open_in_default_app };

struct FacilitySettings {
  ClickedLinks clicked_links = ClickedLinks::stay_in_page;
};

class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual Result<void> set_decorations(config::Toggle toggle) = 0;
  virtual Result<void> set_shadow(config::Toggle toggle) = 0;
};

class ShellApp {
 public:
  virtual ~ShellApp() = default;
  virtual ShellWindow* window(std::string_view label) = 0;
  // Runs the main loop; returns the process's exit status when it ends.
  virtual int run() = 0;
};

class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;
  virtual void register_facility(Facility facility, FacilitySettings settings) = 0;
  virtual void set_setup(std::function<void(ShellApp& app)> setup) = 0;
  virtual Result<std::unique_ptr<ShellApp>> build(config::AppContext context) = 0;
};

}  // namespace vossel::platform
