/*
 * Builds the one context record that the shell starts from. Build constants are copied in first,
 * then the window table gets its single entry, and only then may the compile-time switches change
 * fields, so a test setting replaces a built-in value. The web-app origin is checked last, so an
 * overridden origin must pass the same test as the built-in one.
 */
#include "config/app_context.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "config/build_config.h"

namespace vossel::config {
namespace {

#if VOSSEL_TEST_BUILD
// Test builds let test scripts point the app at stand-ins on loopback. Release builds never
// read these variables, so nothing outside the build can move the app to another origin.
std::optional<std::string> test_setting(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to empty text counts as unset, so it cannot blank out a built-in value.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool started_for_automation() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(cmdline)),
                        std::istreambuf_iterator<char>());
  // Arguments are separated by NUL, and the search starts at the first one, past the program's
  // name. With "app", NUL, "--automation", NUL, start is 3 and end is 16, so the 12 characters
  // from 4 are compared.
  for (std::size_t start = all.find('\0'); start != std::string::npos && start + 1 < all.size();) {
    const std::size_t end = all.find('\0', start + 1);
    if (all.compare(start + 1, end - start - 1, "--automation") == 0) return true;
    start = end;
  }
  return false;
}
#endif

}  // namespace

Result<platform::AppContext> make_app_context() {
  platform::AppContext context;
  context.product_name = build::kProductName;
  context.version = build::kVersion;
  context.bundle_identifier = build::kBundleIdentifier;
  context.description = "Vossel Rovaru desktop app";
  context.package_name = "vossel-sounds-desktop";
  context.author = "Vossel Rovaru";
  context.web_app_origin = build::kWebAppOrigin;
  context.secondary_host = build::kSecondaryHost;
  context.backend_domain = build::kBackendDomain;

  platform::WindowConfig main;
  main.label = "main";
  main.page = "bootstrap.html";
  main.title = "VOSSEL ROVARU";
  main.width = 1280;
  main.height = 840;
  main.min_width = 960;
  main.min_height = 640;
  main.decorations = platform::Toggle::off;
  main.shadow = platform::Toggle::on;
  main.centered = platform::Toggle::on;
  main.resizable = platform::Toggle::on;
  context.windows.push_back(main);

#if VOSSEL_DEV_PAGES_FROM_WEB_APP
  context.load_pages_from_web_app = platform::Toggle::on;
#endif
#if VOSSEL_TEST_BUILD
  if (auto origin = test_setting("VOSSEL_TEST_WEBAPP_ORIGIN")) context.web_app_origin = *origin;
  if (auto host = test_setting("VOSSEL_TEST_SECONDARY_HOST")) context.secondary_host = *host;
  context.trusted_certificate_file = test_setting("VOSSEL_TEST_CA_FILE");
  if (started_for_automation()) context.automation = platform::Toggle::on;
  // The value itself is ignored: even "0" switches this on.
  if (test_setting("VOSSEL_TEST_REPORT_FIRST_PAINT")) {
    context.report_first_paint = platform::Toggle::on;
  }
#endif
  // rfind limited to position 0 is a case-sensitive prefix test.
  if (context.web_app_origin.rfind("https://", 0) != 0) {
    return fail("the web-app origin must be an https origin: " + context.web_app_origin);
  }
  return context;
}

}  // namespace vossel::config
