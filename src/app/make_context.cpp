#include "app/make_context.h"

#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "base/process.h"
#include "config/build_config.h"
#include "config/developer_tools.h"
#include "config/security.h"

namespace vossel::app {
namespace {

#if VOSSEL_TEST_BUILD
// Test builds let test scripts point the app at stand-ins on loopback. Release builds never
// read these variables, so nothing outside the build can move the app to another origin.
std::optional<std::string> test_setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}
#endif

// The app's one window, as it opens.
config::WindowConfig main_window() {
  config::WindowConfig main;
  main.label = "main";
  main.page = "bootstrap.html";
  main.title = "VOSSEL ROVARU";
  main.width = 1280;
  main.height = 840;
  main.min_width = 960;
  main.min_height = 640;
  main.decorations = config::Toggle::off;
  main.shadow = config::Toggle::on;
  main.centered = config::Toggle::on;
  main.resizable = config::Toggle::on;
  main.file_drop = config::Toggle::on;
  return main;
}

// Whether this run may open the developer tools, by the kind of build and the command line.
config::Toggle developer_tools_of_run() {
  config::BuildKind build = config::BuildKind::release;
#if VOSSEL_TEST_BUILD
  build = config::BuildKind::test;
  // Lets the tests see the developer tools refused and allowed exactly as a release build
  // decides, switch included.
  if (test_setting("VOSSEL_TEST_DEVTOOLS_AS_RELEASE")) build = config::BuildKind::release;
#endif
  const auto command_line = process::command_line();
  return config::developer_tools(
      build, std::span<const std::string>(command_line).subspan(command_line.empty() ? 0 : 1));
}

}  // namespace

Result<config::AppContext> make_app_context() {
  config::AppContext context;
  context.product_name = build::kProductName;
  context.version = build::kVersion;
  context.bundle_identifier = build::kBundleIdentifier;
  context.web_app_origin = build::kWebAppOrigin;
  context.secondary_host = build::kSecondaryHost;
  context.backend_domain = build::kBackendDomain;
  context.updater.public_key = build::kUpdatePublicKey;
  context.updater.platform = build::kUpdatePlatform;
  context.updater.windows_install_mode = build::kUpdateWindowsInstallMode;
  context.windows.push_back(main_window());
  context.developer_tools = developer_tools_of_run();
#if VOSSEL_DEV_PAGES_FROM_WEB_APP
  context.load_pages_from_web_app = config::Toggle::on;
#endif
#if VOSSEL_TEST_BUILD
  if (auto origin = test_setting("VOSSEL_TEST_WEBAPP_ORIGIN")) context.web_app_origin = *origin;
  if (auto host = test_setting("VOSSEL_TEST_SECONDARY_HOST")) context.secondary_host = *host;
  context.trusted_certificate_file = test_setting("VOSSEL_TEST_CA_FILE");
  // Tests sign their releases with a key they make for the run.
  if (auto key = test_setting("VOSSEL_TEST_UPDATE_PUBKEY")) context.updater.public_key = *key;
  if (process::started_with("--automation")) context.automation = config::Toggle::on;
  if (test_setting("VOSSEL_TEST_REPORT_FIRST_PAINT")) {
    context.report_first_paint = config::Toggle::on;
  }
#endif
  if (context.web_app_origin.rfind("https://", 0) != 0) {
    return fail("the web-app origin must be an https origin: " + context.web_app_origin);
  }
  // The endpoint follows the web-app origin, test origins included.
  SecurityConfig origins;
  origins.web_app_origin = context.web_app_origin;
  context.updater.endpoint = "https://" + origins.web_app_host() + build::kUpdateEndpointPath;
  return context;
}

}  // namespace vossel::app
