#include "registry/handlers/events.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace vossel::handlers {

Result<FileDescriptor> event_stream(Call& call) {
  return call.page.events.open(caller(call).label());
}

template <EmitReach reach>
Reply emit(Call& call) {
  auto event = call.args.operation_text("event", {.empty = Empty::refused});
  if (!event) return refuse(event.failure());
  if (event->size() > kMaxEventName) {
    return refuse(
        call.args.refuse("event", "must be at most " + std::to_string(kMaxEventName) + " bytes"));
  }
  const bool control = std::any_of(event->begin(), event->end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
  });
  if (control) return refuse(call.args.refuse("event", "must not hold control characters"));
  for (const std::string_view reserved : {"window:", "stream:", "store:", "app:"}) {
    if (event->starts_with(reserved)) {
      return Reply::message("event names starting with " + std::string(reserved) +
                            " are the shell's");
    }
  }
  std::string target;
  if (reach == EmitReach::one_window) {
    auto label = call.args.operation_text("target", {.empty = Empty::refused});
    if (!label) return refuse(label.failure());
    target = std::move(*label);
  }
  auto payload = call.args.optional_value("payload");
  if (!payload) return refuse(payload.failure());
  const std::string payload_text = *payload ? (*payload)->dump() : "null";
  if (payload_text.size() > platform::kMaxEventPayload) {
    return refuse(call.args.refuse(
        "payload",
        "must be at most " + std::to_string(platform::kMaxEventPayload) + " bytes of JSON"));
  }
  call.page.events.emit(target, *event, payload_text);
  return done();
}

template Reply emit<EmitReach::every_window>(Call& call);
template Reply emit<EmitReach::one_window>(Call& call);

}  // namespace vossel::handlers
