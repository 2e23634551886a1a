/*
 * Sorts an app's start arguments into links and the rest, then writes and reads the request that
 * carries those links to the running app. links_of_start and read_hand_over_request both judge a
 * link by check_link, so the two ends agree on what one is. The reader keeps no state: it takes
 * all the bytes received so far and parses them from the start on each call.
 */
#include "config/hand_over.h"

#include "base/text.h"

namespace vossel::config {
namespace {

// C0 controls and DEL, and the C1 controls (U+0080 to U+009F, "\xC2\x80" to "\xC2\x9F" in
// UTF-8). A line feed would end a request's line early; none of them belongs in a URL, and a
// page that shows a link should never show them.
bool holds_control(std::string_view utf8) {
  // The pair test relies on valid UTF-8, where 0xC2 occurs only as the first byte of a two-byte
  // character; check_link makes sure of that before calling.
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

}  // namespace

CheckedLink check_link(std::string_view argument) {
  const std::size_t colon = argument.find(':');
  // An argument without a colon gives npos, which differs from the scheme's length too, so it
  // lands here as well.
  if (colon != kLinkScheme.size() || text::ascii_lower(argument.substr(0, colon)) != kLinkScheme) {
    return {LinkVerdict::other_argument, {}};
  }
  // The limit covers the whole argument, scheme and colon included, as does the one in
  // read_hand_over_request.
  if (argument.size() > kMaxLinkBytes) return {LinkVerdict::too_long, {}};
  if (argument.size() == colon + 1 || !text::is_valid_utf8(argument) || holds_control(argument)) {
    return {LinkVerdict::malformed, {}};
  }
  // Only the scheme changes case: "VOSSEL-ROVARU:Pack" becomes "vossel-rovaru:Pack". Checking that
  // result again returns it unchanged, which the reader's comparison depends on.
  std::string url(kLinkScheme);
  url.append(argument.substr(colon));
  return {LinkVerdict::link, std::move(url)};
}

LinksOfStart links_of_start(const std::vector<std::string>& arguments) {
  LinksOfStart found;
  std::size_t beyond = 0;
  for (const std::string& argument : arguments) {
    CheckedLink checked = check_link(argument);
    switch (checked.verdict) {
      case LinkVerdict::other_argument:
        break;
      case LinkVerdict::too_long:
        found.notes.push_back("Left out a link longer than " + std::to_string(kMaxLinkBytes) +
                              " bytes");
        break;
      case LinkVerdict::malformed:
        found.notes.push_back(
            "Left out a link that is not UTF-8 text without control characters, or is empty");
        break;
      case LinkVerdict::link:
        if (found.links.size() < kMaxLinksPerStart) {
          found.links.push_back(std::move(checked.url));
        } else {
          // Counted here and reported once after the loop: ten good links give eight links and a
          // single note about 2.
          ++beyond;
        }
        break;
    }
  }
  if (beyond > 0) {
    found.notes.push_back("Left out " + std::to_string(beyond) + " links beyond the first " +
                          std::to_string(kMaxLinksPerStart));
  }
  return found;
}

std::string hand_over_request(const std::vector<std::string>& links) {
  if (links.empty()) return std::string(kHandOverRequest);
  // Takes off the constant's line feed so the count can follow on the same line: two links start
  // with "activate 2\n".
  std::string request(kHandOverRequest.substr(0, kHandOverRequest.size() - 1));
  request += ' ';
  request += std::to_string(links.size());
  request += '\n';
  for (const std::string& link : links) {
    request += link;
    request += '\n';
  }
  return request;
}

ReadRequest read_hand_over_request(std::string_view bytes) {
  const ReadRequest incomplete{RequestState::incomplete, {}};
  const ReadRequest refused{RequestState::refused, {}};
  const std::string_view word = kHandOverRequest.substr(0, kHandOverRequest.size() - 1);
  // No bytes at all, "acti" and the bare word are still incomplete, while "acx" is refused at
  // once. Past this line `rest` holds at least one byte.
  if (bytes.size() <= word.size()) return word.starts_with(bytes) ? incomplete : refused;
  if (!bytes.starts_with(word)) return refused;
  std::string_view rest = bytes.substr(word.size());
  if (rest.front() == '\n') {
    return rest.size() == 1 ? ReadRequest{RequestState::complete, {}} : refused;
  }
  // " <n>\n": one digit from 1 to the most a start passes, as hand_over_request writes it.
  if (rest.front() != ' ') return refused;
  if (rest.size() < 2) return incomplete;
  const char digit = rest[1];
  // The test against '1' comes first, so the subtraction cannot go negative before its cast to an
  // unsigned type. '0' and '9' are both refused.
  if (digit < '1' || static_cast<std::size_t>(digit - '0') > kMaxLinksPerStart) return refused;
  const auto count = static_cast<std::size_t>(digit - '0');
  if (rest.size() < 3) return incomplete;
  if (rest[2] != '\n') return refused;
  rest.remove_prefix(3);

  ReadRequest read{RequestState::complete, {}};
  while (read.links.size() < count) {
    const std::size_t end = rest.find('\n');
    // Bounds the wait for a line feed. Exactly 2048 bytes may still be a whole link whose feed is
    // on its way; one byte more cannot become an acceptable line.
    if (end == std::string_view::npos) return rest.size() > kMaxLinkBytes ? refused : incomplete;
    const std::string_view line = rest.substr(0, end);
    CheckedLink checked = check_link(line);
    // The second start writes every link as check_link gives it back, so anything else is not
    // one of ours.
    if (checked.verdict != LinkVerdict::link || checked.url != line) return refused;
    read.links.push_back(std::move(checked.url));
    rest.remove_prefix(end + 1);
  }
  return rest.empty() ? read : refused;
}

}  // namespace vossel::config
