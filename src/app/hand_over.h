#pragma once
// A second start of the app on a data folder that a running app holds hands over to it: the
// running app brings its window to the front and takes the links the second start was given,
// and the second one ends. The running app listens on an abstract local socket named after the
// user and the data folder's identity, so that runs on other data folders (other homes) stay
// apart and nothing is left on disk.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vossel::app {

// How long a second start tries to hand over, from its first try, before it ends with status
// 101 and "Vossel Rovaru desktop app is already running for <folder>": long enough for an app
// that is ending (a restart) to let the folder go, or for a busy one to answer.
inline constexpr std::chrono::milliseconds kHandOverGiveUpTime{10000};
// The pause between two tries, while the app that holds the folder closes the connections
// without an answer (it is ending) or does not listen yet.
inline constexpr std::chrono::milliseconds kHandOverRetryPause{200};

// "vossel-rovaru/<uid>/<device>/<inode>" of the data folder, or empty when it cannot be read.
std::string hand_over_name(const std::filesystem::path& data_dir);

enum class HandOver {
  // The running app took the request and answered.
  done,
  // No app took the request: none listens under the name, it is another user's, or it closed
  // the connection without an answer (it is ending, or it refused the bytes). Sending the
  // request again cannot deliver it twice.
  not_taken,
  // The whole request was sent, but by the deadline the app had neither answered nor closed
  // the connection. The request waits in the app's socket and the app may still take it, so it
  // must not be sent again.
  unanswered,
};

// Asks the app listening under `name` to bring its window to the front and to pass `links` (at
// most config::kMaxLinksPerStart, each checked by config::check_link) to its pages. Only an app
// of the same user counts. Once the request is sent, the answer is awaited until `deadline`
// however late it comes: an app that is slow to read its socket still takes the request, and
// one sent again would bring its links twice.
HandOver hand_over(const std::string& name, const std::vector<std::string>& links,
                   std::chrono::steady_clock::time_point deadline);

}  // namespace vossel::app
