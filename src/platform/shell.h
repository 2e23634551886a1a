#pragma once
// The webview window shell as the start-up code sees it: a builder that takes the facilities,
// the command handler and the setup hook, and an application that runs the main loop. The GTK
// backend implements it in platform/gtk; a macOS backend can join behind the same interface.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/app.h"
#include "commands/result.h"
#include "lib/invocation.h"

namespace vossel::platform {

enum class Facility { dialogs, opener, store, updater, process };

enum class ClickedLinks { stay_in_page, open_in_default_app };

struct FacilitySettings {
  ClickedLinks clicked_links = ClickedLinks::stay_in_page;
};

enum class Toggle { off, on };

struct WindowConfig {
  std::string label;
  std::string page;  // a local page's path ("bootstrap.html")
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  Toggle decorations = Toggle::on;
  Toggle shadow = Toggle::on;
  Toggle centered = Toggle::off;
  Toggle resizable = Toggle::on;
};

// Everything fixed when the program is built, handed to the shell at start-up.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string bundle_identifier;
  std::string description;
  std::string package_name;
  std::string author;
  std::vector<WindowConfig> windows;
  std::string web_app_origin;
  std::string secondary_host;
  std::string backend_domain;
  // Development runs load the window's pages from the web-app origin instead of the packed
  // pages; packed builds never do.
  Toggle load_pages_from_web_app = Toggle::off;
  // Test builds only: started for automation, and a certificate the webview trusts for the
  // web-app hosts.
  Toggle automation = Toggle::off;
  std::optional<std::string> trusted_certificate_file;
  // Test builds only: print "first-paint <seconds since the process started>" on standard error
  // when the start page first draws, for the start-up benchmark.
  Toggle report_first_paint = Toggle::off;
};

// Receives every invocation that passed the permission check, on the main thread. Returns
// false when the name is not a command; the shell then answers "Command {} not found".
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual bool dispatch(Invocation& invocation) = 0;
};

class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual Result<void> set_decorations(Toggle toggle) = 0;
  virtual Result<void> set_shadow(Toggle toggle) = 0;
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
  virtual void set_command_handler(
      std::function<std::unique_ptr<CommandHandler>(App& app)> make_handler) = 0;
  virtual void set_setup(std::function<void(ShellApp& app)> setup) = 0;
  virtual Result<std::unique_ptr<ShellApp>> build(AppContext context) = 0;
};

}  // namespace vossel::platform
