#pragma once
// The loopback server's certificate: self-signed for 127.0.0.1, made when the server first
// starts, with a key that lives only in this process's memory.

#include <gio/gio.h>

#include "backends/gtk/handles.h"
#include "base/result.h"

namespace vossel::gtk {

// A self-signed certificate for 127.0.0.1 with a fresh P-256 key, or why none could be made.
Result<Ref<GTlsCertificate>> make_certificate();

}  // namespace vossel::gtk
