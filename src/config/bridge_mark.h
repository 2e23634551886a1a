#pragma once
// Which request bodies the app's scheme may read. WebKit's UI process cannot read a body that
// holds a Blob, a File or a FormData (it crashes inside webkit_uri_scheme_request_get_http_body,
// taking the whole app with it), and nothing in a request tells such a body apart before it is
// read: a page may state any content type it likes for it. So the scheme reads only the bodies
// of the bridge's own script, which sends nothing but text and bytes it has checked, and marks
// each of its requests with a secret made at every launch. The mark lives only in the closure of
// the bridge's script; no page script can read it, so no page can send a body that the scheme
// reads.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vossel {

// The request header that carries the mark.
inline constexpr std::string_view kBridgeMarkHeader = "Vossel-Bridge-Mark";
// The mark's random bytes (128 bits); it travels as twice as many hex digits.
inline constexpr std::size_t kBridgeMarkBytes = 16;
// The content type of every body that the bridge sends to the scheme: the one that fetch gives a
// string body, which the bridge also states for its byte bodies.
inline constexpr std::string_view kBridgeBodyType = "text/plain;charset=UTF-8";
// What a request whose body is not the bridge's gets, unread.
inline constexpr std::string_view kUnreadableBody =
    "The call's body was not read: send the call through the bridge (window.__VOSSEL__), not "
    "with a request of the page's own";

class BridgeMark {
 public:
  // A new mark from the system's randomness; fails only when the system gives none.
  static Result<BridgeMark> fresh();
  // A mark of known text, for tests of the rule.
  static BridgeMark of(std::string text) { return BridgeMark(std::move(text)); }

  // The text that goes into the bridge's script and comes back in kBridgeMarkHeader.
  const std::string& text() const { return text_; }

 private:
  explicit BridgeMark(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The headers of a scheme request that decide whether its body may be read; absent ones are
// nullopt.
struct BodyHeaders {
  std::optional<std::string_view> content_type;
  std::optional<std::string_view> mark;
};

// Whether the request came from the bridge: `mark` in its mark header, compared in constant time.
bool sent_by_bridge(std::optional<std::string_view> mark_header, const BridgeMark& mark);

// Succeeds only for a body that the bridge sent (sent_by_bridge) with kBridgeBodyType, exactly,
// as its content type. Fails with kUnreadableBody otherwise.
Result<void> body_may_be_read(const BodyHeaders& headers, const BridgeMark& mark);

}  // namespace vossel
