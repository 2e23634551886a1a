// The running app's reader of hand-over requests, on any bytes a program of the user may send to
// its socket: a complete request passes only links of the app's scheme within their bounds, reads
// back from what a second start would write for them, and no prefix of it is complete before its
// end; an incomplete one always leaves room under the bound for its next byte.

#include <cstdint>
#include <string>
#include <string_view>

#include "config/hand_over.h"
#include "fuzz/fuzz_support.h"

using namespace vossel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzzing::as_text(data, size);
  const config::ReadRequest read = config::read_hand_over_request(bytes);

  if (read.state == config::RequestState::incomplete) {
    fuzzing::expect(bytes.size() < config::kMaxHandOverRequestBytes,
                    "an incomplete request leaves room for its next byte", bytes);
  }
  if (read.state != config::RequestState::complete) return 0;
  fuzzing::expect(read.links.size() <= config::kMaxLinksPerStart, "at most the links of a start",
                  bytes);
  for (const std::string& link : read.links) {
    const config::CheckedLink checked = config::check_link(link);
    fuzzing::expect(checked.verdict == config::LinkVerdict::link && checked.url == link,
                    "every link is one of the app's, as a start writes it", link);
  }
  fuzzing::expect(config::hand_over_request(read.links) == bytes,
                  "a complete request is what a second start writes for its links", bytes);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    fuzzing::expect(config::read_hand_over_request(bytes.substr(0, cut)).state !=
                        config::RequestState::complete,
                    "no request is complete before its end", bytes);
  }
  return 0;
}
