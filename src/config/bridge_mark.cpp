#include "config/bridge_mark.h"

#include "base/secret.h"

namespace vossel {

Result<BridgeMark> BridgeMark::fresh() {
  auto text = random_hex(kBridgeMarkBytes, "the bridge's mark");
  if (!text) return text.failure();
  return BridgeMark(std::move(*text));
}

Result<void> body_may_be_read(const BodyHeaders& headers, const BridgeMark& mark) {
  // An empty mark would let a request without the header through.
  const bool marked =
      !mark.text().empty() && headers.mark && same_secret(*headers.mark, mark.text());
  if (!marked || headers.content_type != kBridgeBodyType) return fail(std::string(kUnreadableBody));
  return {};
}

}  // namespace vossel
