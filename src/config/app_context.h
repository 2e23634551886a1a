#pragma once
// The application context: what is fixed when the program is built (identity, the window
// table, the web-app origins) and the test-build switches, handed to the shell at start-up.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vossel::config {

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
  // Files dropped onto the window from other applications reach its pages as the shell's drag
  // events instead of as the page's own drop; WebKit never opens a dropped file itself.
  Toggle file_drop = Toggle::on;
};

// The update channel's settings; the updater itself lives in its own floor.
struct UpdaterConfig {
  // "https://" + the web-app host + the endpoint path; it follows the web-app origin.
  std::string endpoint;
  // Base64 text of the minisign public-key file (152 characters).
  std::string public_key;
  // The release manifest's platform name for this build.
  std::string platform;
  // Used only by the Windows installer.
  std::string windows_install_mode;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string bundle_identifier;
  std::vector<WindowConfig> windows;
  std::string web_app_origin;
  std::string secondary_host;
  std::string backend_domain;
  UpdaterConfig updater;
  // Development runs load the window's pages from the web-app origin instead of the packed
  // pages; packed builds never do.
  Toggle load_pages_from_web_app = Toggle::off;
  // Test builds only: started for automation, and a certificate the webview trusts for the
  // web-app hosts.
  Toggle automation = Toggle::off;
  std::optional<std::string> trusted_certificate_file;
  // Test builds only: print "first-paint <seconds since the process started> at <CLOCK_MONOTONIC
  // seconds>" on standard error when the start page first draws, for the start-up benchmark.
  Toggle report_first_paint = Toggle::off;
  // Whether the webviews may open WebKit's developer tools (see config/developer_tools.h).
  Toggle developer_tools = Toggle::off;
  // Set at start-up once this process holds its data folder: the name of the local socket on
  // which a second start of the app asks this one to bring its window to the front. Empty when
  // the folder is unknown.
  std::string hand_over_name;
  // The links of the app's own scheme that this start was given, kept for the first page that
  // listens for them.
  std::vector<std::string> start_links;
};

}  // namespace vossel::config
