#pragma once
// What a second start of the app says to the running app on the hand-over socket, and which of
// its arguments are links to pass on. The second start writes its request with these functions
// and the running app reads it with them, so both sides keep the same bounds.
//
// The request is the line "activate\n" when the second start has no link to pass, or
// "activate <n>\n" followed by n lines of one link each, 1 <= n <= kMaxLinksPerStart. The running
// app brings its window to the front, takes the links and answers "ok\n". A request of the
// first form is what earlier versions of the app sent, so they still hand over.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vossel::config {

// The URL scheme named after the app: the desktop entry registers the app as its handler, so a
// link "vossel-rovaru://pack/123" opened anywhere on the desktop starts the app with the link as
// its argument, or hands it to the app that runs.
inline constexpr std::string_view kLinkScheme = "vossel-rovaru";
// The longest link the app passes to its pages, in bytes. A longer one is left out, with a line
// on standard error, by the start that was given it.
inline constexpr std::size_t kMaxLinkBytes = 2048;
// How many links one start passes on; the links after these are left out, with a line on
// standard error.
inline constexpr std::size_t kMaxLinksPerStart = 8;
static_assert(kMaxLinksPerStart > 0 && kMaxLinksPerStart < 10, "the count is one digit");

inline constexpr std::string_view kHandOverRequest = "activate\n";
inline constexpr std::string_view kHandOverAnswer = "ok\n";
// The longest request: "activate 8\n" and eight links of the longest kind, each with its line
// feed.
inline constexpr std::size_t kMaxHandOverRequestBytes =
    kHandOverRequest.size() + 2 + kMaxLinksPerStart * (kMaxLinkBytes + 1);

enum class LinkVerdict {
  link,
  // Not a URL of the app's scheme: never opened and never passed on.
  other_argument,
  too_long,
  // Not UTF-8, holds a control character, or names nothing after the scheme.
  malformed,
};

struct CheckedLink {
  LinkVerdict verdict = LinkVerdict::other_argument;
  // The link as the pages get it, its scheme in lower case; empty unless `verdict` is link.
  std::string url;
};

// Whether a command-line argument (or a line of a request) is a link of the app's scheme, which
// is told apart from other arguments in any letter case, as URL schemes are.
CheckedLink check_link(std::string_view argument);

// The links among a start's arguments (the program's name excluded), in order, and for each
// link that is left out a line that says why, for standard error.
struct LinksOfStart {
  std::vector<std::string> links;
  std::vector<std::string> notes;
};
LinksOfStart links_of_start(const std::vector<std::string>& arguments);

// The request that passes `links` (at most kMaxLinksPerStart, each one a link of check_link).
std::string hand_over_request(const std::vector<std::string>& links);

enum class RequestState {
  // Right so far; more bytes must follow.
  incomplete,
  complete,
  // Not a request, or one that breaks a bound: the connection is closed without an answer.
  refused,
};

struct ReadRequest {
  RequestState state = RequestState::incomplete;
  std::vector<std::string> links;  // when complete
};

// Reads the bytes a connection has sent so far. A request is refused as soon as its bytes stop
// fitting one, and when more bytes follow its end.
ReadRequest read_hand_over_request(std::string_view bytes);

}  // namespace vossel::config
