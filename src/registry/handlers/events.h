#pragma once
// The page's event stream and the events a page emits to the windows' streams.

#include <cstddef>
#include <string>

#include "base/file_descriptor.h"
#include "registry/call.h"

namespace vossel::handlers {

// The longest event name a page may emit, in bytes.
inline constexpr std::size_t kMaxEventName = 256;

enum class EmitReach { every_window, one_window };

struct EmitArgs {
  std::string event;
  std::string target;   // empty for every window
  std::string payload;  // JSON text
};
template <EmitReach reach>
Result<EmitArgs> decode_emit_args(ArgsReader& args);

Result<FileDescriptor> event_stream(Call& call);

// `event`: a non-empty text of at most kMaxEventName bytes with no control characters, not
// starting with one of the shell's own prefixes, so that no page can pass its event off as the
// window's, a store's or the app's. `target` (one_window only): the label of the window to reach.
// `payload`: any value, null when absent.
template <EmitReach reach>
Reply emit(Call& call);

extern template Reply emit<EmitReach::every_window>(Call& call);
extern template Reply emit<EmitReach::one_window>(Call& call);

}  // namespace vossel::handlers
