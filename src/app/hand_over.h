#pragma once
// A second start of the app on a data folder that a running app holds hands over to it: the
// running app brings its window to the front and takes the links the second start was given,
// and the second one ends. The running app listens on an abstract local socket named after the
// user and the data folder's identity, so that runs on other data folders (other homes) stay
// apart and nothing is left on disk.

#include <filesystem>
#include <string>
#include <vector>

namespace vossel::app {

// "vossel-rovaru/<uid>/<device>/<inode>" of the data folder, or empty when it cannot be read.
std::string hand_over_name(const std::filesystem::path& data_dir);

enum class HandOver { done, no_answer };

// Asks the app listening under `name` to bring its window to the front and to pass `links` (at
// most config::kMaxLinksPerStart, each checked by config::check_link) to its pages. Only an app
// of the same user counts; one that does not answer within two seconds (it may be ending) is no
// answer.
HandOver hand_over(const std::string& name, const std::vector<std::string>& links);

}  // namespace vossel::app
