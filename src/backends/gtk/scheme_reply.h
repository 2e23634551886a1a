#pragma once
// The answers of the app's scheme. Every answer forbids caching, and one to a request that
// carried an Origin header may be read by that origin and by nothing else; a refusal included.
// Main thread only.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backends/gtk/byte_calls.h"
#include "base/invocation.h"

namespace vossel::gtk {

using ExtraHeaders = std::vector<std::pair<std::string, std::string>>;

// Answers the request with `stream` as its body; `size` is -1 for a body whose length is not
// known in advance.
void respond(WebKitURISchemeRequest* request, const std::optional<std::string>& origin, int status,
             const char* content_type, GInputStream* stream, gint64 size,
             const ExtraHeaders& extra_headers = {});

// Answers the request with `body`, which the response takes without copying.
void finish(WebKitURISchemeRequest* request, const std::optional<std::string>& origin, int status,
            const char* content_type, std::string body, const ExtraHeaders& extra_headers = {});

// A reply in the form of the roads that carry a call's bytes (see byte_calls.h), whose byte
// arrays, if any, go out as they are.
void finish_on_wire(WebKitURISchemeRequest* request, const std::optional<std::string>& origin,
                    ReplyOnWire wire);

// A call's one reply: its value's JSON with status 200, or its message as plain text with 400.
void finish_reply(WebKitURISchemeRequest* request, const std::optional<std::string>& origin,
                  Reply reply);

}  // namespace vossel::gtk
