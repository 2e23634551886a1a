#pragma once
// The arguments of the page operations event.emit and event.emit_to, decoded strictly so that
// a page cannot put a malformed line on another page's event stream.

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vossel {

enum class EmitReach { every_window, one_window };

// `event`: a non-empty string of at most kMaxEventName bytes with no control characters, not
// starting with one of the shell's own prefixes ("window:", "stream:", "store:", "app:"), so
// that no page can pass its event off as the window's, a store's or the app's.
// `payload`: any JSON value, null when absent. `target` (emit_to only): a non-empty string, the
// label of the window to reach. Other keys are ignored.
struct EmitArgs {
  std::string target;  // empty when the event reaches every window
  std::string event;
  nlohmann::json payload;
};

inline constexpr std::size_t kMaxEventName = 256;

Result<EmitArgs> decode_emit_args(const nlohmann::json& args, EmitReach reach);

}  // namespace vossel
