#include "config/bridge_mark.h"

#include "base/secret.h"

namespace vossel {

Result<BridgeMark> BridgeMark::fresh() {
  auto text = random_hex(kBridgeMarkBytes, "the bridge's mark");
  if (!text) return text.failure();
  return BridgeMark(std::move(*text));
}

bool sent_by_bridge(std::optional<std::string_view> mark_header, const BridgeMark& mark) {
  // An empty mark would let a request with an empty header through.
  return !mark.text().empty() && mark_header && same_secret(*mark_header, mark.text());
}

Result<void> body_may_be_read(const BodyHeaders& headers, const BridgeMark& mark) {
  if (!sent_by_bridge(headers.mark, mark) || headers.content_type != kBridgeBodyType) {
    return fail(std::string(kUnreadableBody));
  }
  return {};
}

}  // namespace vossel
