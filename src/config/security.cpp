/*
 * Writes the content security policy for the app's pages and decides which windows and origins may
 * call its commands. Configured hosts and the caller's origin pass through the same splitting,
 * which lower-cases them and drops the default https port, so plain text comparison is enough
 * afterwards. caller_allowed tests the window first and the origin second, and
 * notification_permission adds a stricter rule on top of it. The two lists at the end are drawn
 * from the same configured hosts.
 */
#include "config/security.h"

#include <charconv>

#include "base/text.h"

namespace vossel {
namespace {

constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kHttps = "https";
constexpr std::string_view kHttpsDefaultPort = "443";

// An origin taken apart: lower-cased scheme and host, and the port as written, empty when the
// origin has none.
struct OriginParts {
  std::string scheme;
  std::string host;
  std::string port;
};

// from_chars stops at the first character that is no digit, so the end is compared too: "443x"
// fails there. "65536" has five digits but fails on its value.
bool is_port(std::string_view digits) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return !digits.empty() && digits.size() <= 5 && error == std::errc() &&
         end == digits.data() + digits.size() && value <= 65535;
}

// Splits "host[:port]" (the host may be a bracketed IPv6 address). Anything that could make two
// different texts name the same place, such as user information, a path or an empty host, is
// refused rather than interpreted.
std::optional<OriginParts> split_authority(std::string_view scheme, std::string_view authority) {
  if (authority.find_first_of("/?#@\\ ") != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  std::string_view port;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  // A colon before the closing bracket belongs to the IPv6 address: "[::1]" has no port, while
  // "[::1]:8443" splits after the bracket.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    // A colon with nothing after it is refused here as well, since an empty text is no port.
    if (!is_port(port)) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  OriginParts parts{text::ascii_lower(scheme), text::ascii_lower(host), std::string(port)};
  // Makes an https origin with port 443 equal to the same one without a port. Port 443 under
  // another scheme stays as written.
  if (parts.scheme == kHttps && parts.port == kHttpsDefaultPort) parts.port.clear();
  return parts;
}

// The text "null", which browsers send for an opaque origin, has no "://" and so yields nullopt.
std::optional<OriginParts> split_origin(std::string_view origin) {
  const std::size_t separator = origin.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  return split_authority(origin.substr(0, separator), origin.substr(separator + 3));
}

bool same_place(const OriginParts& a, const OriginParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::string joined(std::string_view directive, std::initializer_list<std::string_view> sources) {
  std::string text(directive);
  for (const auto source : sources) {
    text += ' ';
    text += source;
  }
  return text;
}

}  // namespace

// Trailing slashes go first because split_authority refuses a slash. A port other than 443 stays
// in the result, as in "host:8443". An origin that cannot be split comes back as written, less
// those slashes.
std::string SecurityConfig::web_app_host() const {
  std::string_view origin = web_app_origin;
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  const auto parts = split_origin(origin);
  if (!parts) return std::string(origin);
  return parts->port.empty() ? parts->host : parts->host + ":" + parts->port;
}

std::string content_security_policy(const SecurityConfig& config) {
  // With neither digests nor a nonce, 'unsafe-inline' stays in force for both scripts and styles.
  return policy_for_page(config, {}, std::nullopt);
}

std::string policy_for_page(const SecurityConfig& config,
                            std::span<const std::string_view> script_digests,
                            std::optional<std::string_view> style_nonce) {
  const std::string page_scheme = config.scheme + ":";
  const std::string web_app = "https://" + config.web_app_host();
  const std::string backend_https = "https://*." + config.backend_domain;
  const std::string backend_wss = "wss://*." + config.backend_domain;

  std::string script_src =
      joined("script-src", {"'self'", "'unsafe-inline'", "'unsafe-eval'", web_app});
  // Each digest is appended as it is, so it must arrive with its single quotes, unlike the nonce
  // below. Browsers that know hashes ignore 'unsafe-inline' in a directive that holds one, so
  // inline scripts then need a matching digest.
  for (const auto digest : script_digests) {
    script_src += ' ';
    script_src += digest;
  }
  std::string style_src = joined("style-src", {"'self'", "'unsafe-inline'", "https:"});
  // A nonce likewise switches off 'unsafe-inline' for styles, so a page's style element must carry
  // this same value.
  if (style_nonce) {
    style_src += " 'nonce-";
    style_src += *style_nonce;
    style_src += "'";
  }

  const std::string directives[] = {
      joined("default-src", {"'self'", page_scheme, "asset:", web_app, backend_https, backend_wss}),
      script_src,
      joined("connect-src", {"'self'", "https:", "wss:", page_scheme, "asset:"}),
      joined("img-src", {"'self'", "https:", "data:", "blob:"}),
      joined("media-src", {"'self'", "blob:", "https:", "data:"}),
      style_src,
      joined("frame-ancestors", {"'none'"}),
  };
  std::string policy;
  for (const auto& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive;
  }
  return policy;
}

bool window_may_call(std::string_view window_label) {
  return window_label == kMainWindow;
}

Reply refused_by_acl(std::string_view command) {
  return Reply::message("Command " + std::string(command) + " not allowed by ACL");
}

bool caller_allowed(const SecurityConfig& config, std::string_view window_label,
                    CallerOrigin caller) {
  if (!window_may_call(window_label)) return false;
  // Without an origin header the window's label alone decides.
  if (!caller.origin_header) return true;

  const auto origin = split_origin(*caller.origin_header);
  if (!origin) return false;
  // The app's own pages count as the host "localhost" under its scheme, without a port; an origin
  // that states one does not match.
  if (same_place(*origin, OriginParts{text::ascii_lower(config.scheme), "localhost", ""})) {
    return true;
  }
  if (origin->scheme != kHttps) return false;
  for (const auto& host : {config.web_app_host(), config.secondary_host}) {
    const auto allowed = split_authority(kHttps, host);
    // A configured host that cannot be split, an empty one for instance, matches no caller.
    if (allowed && same_place(*origin, *allowed)) return true;
  }
  return false;
}

NotificationPermission notification_permission(const SecurityConfig& config,
                                               std::string_view window_label,
                                               std::optional<std::string_view> document_origin) {
  // Stricter than caller_allowed, which would accept a missing origin from the main window.
  if (!document_origin) return NotificationPermission::refused;
  return caller_allowed(config, window_label, CallerOrigin{document_origin})
             ? NotificationPermission::granted
             : NotificationPermission::refused;
}

// Gives the origins in the normal form that caller_allowed compares, so a port of 443 does not
// appear. Hosts that cannot be split are left out.
std::vector<std::string> allowed_page_origins(const SecurityConfig& config) {
  std::vector<std::string> origins{text::ascii_lower(config.scheme) + "://localhost"};
  for (const auto& host : {config.web_app_host(), config.secondary_host}) {
    const auto parts = split_authority(kHttps, host);
    if (!parts) continue;
    origins.push_back("https://" + parts->host + (parts->port.empty() ? "" : ":" + parts->port));
  }
  return origins;
}

std::vector<std::string> web_app_host_names(const SecurityConfig& config) {
  std::vector<std::string> names;
  for (const auto& host : {config.web_app_host(), config.secondary_host}) {
    const auto parts = split_authority(kHttps, host);
    if (!parts) continue;
    std::string_view name = parts->host;
    // Takes the brackets off an IPv6 host, so "[::1]" is listed as "::1". Ports are not part of
    // these names.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
      name = name.substr(1, name.size() - 2);
    }
    // Copies the name, which is a view into `parts` and would dangle after this turn of the loop.
    names.emplace_back(name);
  }
  return names;
}

}  // namespace vossel
