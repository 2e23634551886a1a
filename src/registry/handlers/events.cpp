/*
 * Opens a window's event stream under that window's label, and passes events from a page to the
 * windows' streams. An emit is checked in full before anything is sent: first the name, then the
 * target if there is one, then the payload, and the first failure becomes the reply.
 */
#include "registry/handlers/events.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace vossel::handlers {
namespace {

Result<std::string> event_name(ArgsReader& args) {
  auto event = args.operation_text("event", {.empty = Empty::refused});
  if (!event) return event.failure();
  if (event->size() > kMaxEventName) {
    return args.refuse("event", "must be at most " + std::to_string(kMaxEventName) + " bytes");
  }
  const bool control = std::any_of(event->begin(), event->end(), [](char c) {
    // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would count as
    // control characters without this cast.
    return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
  });
  if (control) return args.refuse("event", "must not hold control characters");
  // The colon is part of the match, and so is the case: "store:x" is refused, "store" and "stored"
  // pass.
  for (const std::string_view reserved : {"window:", "stream:", "store:", "app:"}) {
    if (event->starts_with(reserved)) {
      return fail("event names starting with " + std::string(reserved) + " are the shell's");
    }
  }
  return event;
}

// The payload as the streams carry it: its JSON text, the page's own value written back.
Result<std::string> payload_text(ArgsReader& args) {
  auto payload = args.optional_value("payload");
  if (!payload) return payload.failure();
  std::string text = *payload ? (*payload)->dump() : "null";
  // The limit applies to the JSON as written back here, whose length can differ from what the page
  // sent.
  if (text.size() > platform::kMaxEventPayload) {
    return args.refuse("payload", "must be at most " + std::to_string(platform::kMaxEventPayload) +
                                      " bytes of JSON");
  }
  return text;
}

}  // namespace

Result<FileDescriptor> event_stream(Call& call) {
  return call.page.events.open(caller(call).label());
}

template <EmitReach reach>
Result<EmitArgs> decode_emit_args(ArgsReader& args) {
  auto event = event_name(args);
  if (!event) return event.failure();
  std::string target;
  // An empty label is refused here because an empty target stands for every window, so a directed
  // event would otherwise reach them all.
  if (reach == EmitReach::one_window) {
    auto label = args.operation_text("target", {.empty = Empty::refused});
    if (!label) return label.failure();
    target = std::move(*label);
  }
  auto payload = payload_text(args);
  if (!payload) return payload.failure();
  return EmitArgs{std::move(*event), std::move(target), std::move(*payload)};
}

template <EmitReach reach>
Reply emit(Call& call) {
  return answer(and_then(decode_emit_args<reach>(call.args), [&](EmitArgs args) -> Result<void> {
    call.page.events.emit(args.target, args.event, args.payload);
    return {};
  }));
}

template Reply emit<EmitReach::every_window>(Call& call);
template Reply emit<EmitReach::one_window>(Call& call);

}  // namespace vossel::handlers
