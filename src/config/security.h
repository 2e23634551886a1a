#pragma once
// The content-security policy of the local pages and the rule that decides which caller may
// invoke the native commands. Both are plain text rules with no toolkit behind them, so the
// shell applies them and the unit tests check them in the same form.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/invocation.h"

namespace vossel {

struct SecurityConfig {
  // The shell's own URL scheme: local pages live at <scheme>://localhost/<path>.
  std::string scheme = "vossel";
  // The hosted web app, "https://" and its host (with a port only when it is not 443).
  std::string web_app_origin;
  // A second host that serves the same web app, e.g. "www.example.com".
  std::string secondary_host;
  // The domain whose subdomains serve the web app's backend, e.g. "api.example.com".
  std::string backend_domain;

  // The web-app origin without its scheme and without a default port: "app.example.com".
  std::string web_app_host() const;
};

// The policy that every local page is served with, directive by directive.
std::string content_security_policy(const SecurityConfig& config);

// The policy for one page: its inline-script digests ('sha256-...') join script-src, and the
// style nonce it was served with, when it has one, joins style-src as 'nonce-<value>'.
std::string policy_for_page(const SecurityConfig& config,
                            std::span<const std::string_view> script_digests,
                            std::optional<std::string_view> style_nonce);

// Where a command call came from, as the shell sees the request: the Origin header, or nothing
// when the request carried none (the local pages' own same-origin calls send no Origin header).
struct CallerOrigin {
  std::optional<std::string_view> origin_header;
};

// Commands may be called only from the window "main", and there only by the local pages and by
// pages on the web app's origin or its secondary host over https. Scheme and host compare without
// regard to case; an explicit port 443 is the same origin as none. "null" origins, plain http,
// other hosts, subdomains of the allowed hosts and the backend domain are all refused.
bool caller_allowed(const SecurityConfig& config, std::string_view window_label,
                    CallerOrigin caller);

// The window rule alone: only the window "main" may call commands.
bool window_may_call(std::string_view window_label);

// The reply to a caller that may not call `command`.
Reply refused_by_acl(std::string_view command);

// The origins that may call, as a page's location reports them (scheme and host in lower case,
// no default port): the local pages', the web app's and the secondary host's.
std::vector<std::string> allowed_page_origins(const SecurityConfig& config);

// Whether a document may show desktop notifications.
enum class NotificationPermission { granted, refused };

// Desktop notifications follow the commands' rule: the window "main", and there the local pages
// and the web app's origins. `document_origin` is the requesting document's own origin as the
// engine reports it ("vossel://localhost", "https://host:port"), never its top page's, so a
// cross-origin frame inside a permitted page is judged as itself. Unlike a command call, a
// missing origin is never a local page: the engine gives none for an opaque ("null") origin,
// which is refused.
NotificationPermission notification_permission(const SecurityConfig& config,
                                               std::string_view window_label,
                                               std::optional<std::string_view> document_origin);

// The host names of the web app and its secondary host, without port or brackets.
std::vector<std::string> web_app_host_names(const SecurityConfig& config);

}  // namespace vossel
