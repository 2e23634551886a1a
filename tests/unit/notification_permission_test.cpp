#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "config/security.h"

namespace vossel {
namespace {

SecurityConfig sample_config() {
  SecurityConfig config;
  config.web_app_origin = "https://app.vosselrovaru.example";
  config.secondary_host = "www.vosselrovaru.example";
  config.backend_domain = "backend.vosselrovaru.example";
  return config;
}

constexpr auto granted = NotificationPermission::granted;
constexpr auto refused = NotificationPermission::refused;

TEST(NotificationPermission, OnlyTheMainWindowsPermittedDocumentsMayNotify) {
  struct Case {
    const char* name;
    const char* window;
    std::optional<std::string_view> origin;
    NotificationPermission permission;
  } const cases[] = {
      {"local page", "main", "vossel://localhost", granted},
      {"web app", "main", "https://app.vosselrovaru.example", granted},
      {"web app, explicit default port", "main", "https://app.vosselrovaru.example:443", granted},
      {"secondary host", "main", "https://www.vosselrovaru.example", granted},
      // The engine reports no origin for an opaque document (a sandboxed frame, a data: page);
      // for a command call no origin means a local page, for a notification it must not.
      {"no origin", "main", std::nullopt, refused},
      {"opaque origin as text", "main", "null", refused},
      {"empty origin", "main", "", refused},
      {"another window, web app", "popup", "https://app.vosselrovaru.example", refused},
      {"another window, local page", "settings", "vossel://localhost", refused},
      {"plain http", "main", "http://app.vosselrovaru.example", refused},
      {"other port", "main", "https://app.vosselrovaru.example:8443", refused},
      {"subdomain of the web app", "main", "https://cdn.app.vosselrovaru.example", refused},
      {"backend domain", "main", "https://api.backend.vosselrovaru.example", refused},
      {"local scheme on another host", "main", "vossel://attacker.test", refused},
      {"file origin", "main", "file://", refused},
      {"another site", "main", "https://attacker.test", refused},
  };
  const SecurityConfig config = sample_config();
  for (const auto& c : cases) {
    EXPECT_EQ(notification_permission(config, c.window, c.origin), c.permission) << c.name;
  }
}

// The shell grants the permitted page origins to the engine before any page asks, so that the
// engine answers them "granted" itself; that list must be exactly what the rule grants, on a
// deployment with ports as on one without.
TEST(NotificationPermission, TheOriginsGrantedUpFrontAreTheOnesTheRuleGrants) {
  SecurityConfig loopback = sample_config();
  loopback.web_app_origin = "https://127.0.0.1:8443";
  loopback.secondary_host = "localhost:9443";
  for (const SecurityConfig& config : {sample_config(), loopback}) {
    const auto origins = allowed_page_origins(config);
    ASSERT_EQ(origins.size(), 3u);
    for (const auto& origin : origins) {
      EXPECT_EQ(notification_permission(config, "main", origin), granted) << origin;
    }
  }
  EXPECT_EQ(allowed_page_origins(loopback),
            (std::vector<std::string>{"vossel://localhost", "https://127.0.0.1:8443",
                                      "https://localhost:9443"}));
  EXPECT_EQ(notification_permission(loopback, "main", "https://127.0.0.1:9443"), refused);
}

}  // namespace
}  // namespace vossel
