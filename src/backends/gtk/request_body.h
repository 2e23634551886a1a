#pragma once
// Reading the body of a request to the app's scheme. WebKit hands it over as a stream whose
// length it does not tell, and a call's JSON text may be close to 2 GB, so text is read into
// memory that grows by remapping its pages, never by copying what was read or by zero-filling
// what is yet to come; byte arrays whose lengths the call announced go straight into their own
// buffers.

#include <webkit2/webkit2.h>

#include <string_view>
#include <vector>

#include "base/byte_parts.h"
#include "base/invocation.h"
#include "base/result.h"

namespace vossel::gtk {

// The content type of every body that the bridge's script sends to the scheme: the one that
// fetch gives a string body, which the bridge's byte bodies also state. WebKit's UI process
// cannot read a body that holds a Blob, a File or a FormData with one (it crashes inside
// webkit_uri_scheme_request_get_http_body), and nothing but the content type tells such a body
// apart before it is read: a Blob or File states its own type in lower case or none, and a
// FormData is multipart. So a body of any other type is refused unread.
inline constexpr std::string_view kBridgeBodyType = "text/plain;charset=UTF-8";
inline constexpr std::string_view kUnreadableBody =
    "The call's body was not read: send its arguments through the bridge, not as a Blob, File "
    "or FormData body";

// Main thread, as every use of the request. Both refuse, unread, a body whose content type is not
// kBridgeBodyType, with kUnreadableBody.
Result<ArgsText> read_text_body(WebKitURISchemeRequest* request);
Result<std::vector<BytePart>> read_parts_body(WebKitURISchemeRequest* request,
                                              std::vector<AnnouncedPart> parts);

}  // namespace vossel::gtk
