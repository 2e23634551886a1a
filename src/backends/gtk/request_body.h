#pragma once
// Reading the body of a request to the app's scheme. WebKit hands it over as a stream whose
// length it does not tell, and a call's JSON text may be close to 2 GB, so text is read into
// memory that grows by remapping its pages, never by copying what was read or by zero-filling
// what is yet to come; byte arrays whose lengths the call announced go straight into their own
// buffers.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_parts.h"
#include "base/invocation.h"
#include "base/result.h"
#include "config/bridge_mark.h"

namespace vossel::gtk {

// The request's header `name`, or nullopt when it has none. Main thread, as every use of the
// request.
std::optional<std::string> request_header(WebKitURISchemeRequest* request, std::string_view name);

// Main thread, as every use of the request. Both refuse, unread, a body that the bridge did not
// send (see body_may_be_read), with kUnreadableBody.
Result<ArgsText> read_text_body(WebKitURISchemeRequest* request, const BridgeMark& mark);
Result<std::vector<BytePart>> read_parts_body(WebKitURISchemeRequest* request,
                                              const BridgeMark& mark,
                                              std::vector<AnnouncedPart> parts);

}  // namespace vossel::gtk
