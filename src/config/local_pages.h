#pragma once
// Serving the pages packed into the program: finding a page for a request path, unpacking it and
// giving it the policy it must be shown under. No toolkit here; the shell's scheme handler sends
// what this returns.

#include <optional>
#include <string>
#include <string_view>

#include "config/security.h"

namespace vossel {

// The token that a page's style element carries in its nonce attribute; every response replaces
// it by a nonce of its own.
inline constexpr std::string_view kStyleNoncePlaceholder = "__VOSSEL_STYLE_NONCE__";

struct ServedPage {
  std::string html;
  std::string content_security_policy;
  std::string content_type = "text/html; charset=utf-8";
};

// The page for a request path such as "/offline" or "/bootstrap.html?x". A path that names no
// page falls back to "<path>.html", then "<path>/index.html", then "/index.html", so an unknown
// path gets the index page. Empty only when the packed data cannot be unpacked or the system
// cannot supply random bytes for the nonce.
std::optional<ServedPage> serve_local_page(std::string_view request_path,
                                           const SecurityConfig& config);

}  // namespace vossel
