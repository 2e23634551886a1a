#pragma once
// The local files named by a text/uri-list, the list that file managers and other applications
// offer when files are dragged out of them.

#include <string>
#include <string_view>
#include <vector>

namespace vossel {

// One absolute path per local file URI of the list, in the list's order, as the bytes that the
// URI's percent-escapes stand for (not necessarily UTF-8, like any file name).
//
// Lines end with CRLF as the list's format asks, or with a bare LF as some programs write them;
// empty lines and comment lines (starting with "#") are skipped. A line counts as a local file
// when its scheme is "file" (in any case) and it names no host, "localhost", or `local_host`
// (this machine's name, compared without regard to case). Everything else is skipped rather than
// guessed at: other schemes, other hosts, relative forms, URIs with a query or a fragment,
// control characters, malformed escapes, and escapes of a NUL or of "/" (which no file name can
// hold, so they could only smuggle a different path in).
std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list,
                                                   std::string_view local_host);

// Whether any line of the list is a "file:" URI (in any case, after any leading blanks), whether
// it names a file on this machine or not: a list that has one is a drag of files, which a
// browser would open as a page.
bool names_file_uris(std::string_view uri_list);

}  // namespace vossel
