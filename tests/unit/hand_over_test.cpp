/*
 * Tests both ends of the hand-over from a second start of the app to the one already running.
 * check_link judges a single argument, and links_of_start picks the links out of a whole command
 * line and notes what it left out. hand_over_request turns such links into text, and
 * read_hand_over_request looks at the bytes received so far and calls them complete, incomplete or
 * refused. The tests hold the two sides together: what one writes, the other must read back
 * unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/hand_over.h"

namespace vossel::config {
namespace {

struct LinkRow {
  const char* name;
  std::string argument;
  LinkVerdict verdict;
  std::string url;
};

TEST(HandOverLinks, TellsTheAppsLinksFromEveryOtherArgument) {
  const std::string longest = "vossel-rovaru://pack/" + std::string(kMaxLinkBytes - 21, 'a');
  // The scheme alone is brought to small letters; the rest is kept, so Pack stays Pack. The C1 row
  // is valid UTF-8 and is refused for the control character it encodes.
  const std::vector<LinkRow> rows = {
      {"a pack", "vossel-rovaru://pack/123", LinkVerdict::link, "vossel-rovaru://pack/123"},
      {"no slashes", "vossel-rovaru:pack?id=1#x", LinkVerdict::link, "vossel-rovaru:pack?id=1#x"},
      {"the scheme in capitals", "VOSSEL-Rovaru://Pack/1", LinkVerdict::link,
       "vossel-rovaru://Pack/1"},
      {"text beyond ASCII", "vossel-rovaru://pack/\xc3\xa9t\xc3\xa9", LinkVerdict::link,
       "vossel-rovaru://pack/\xc3\xa9t\xc3\xa9"},
      {"the longest", longest, LinkVerdict::link, longest},
      {"a web link", "https://app.vosselrovaru.example/pack/123", LinkVerdict::other_argument, ""},
      {"a switch", "--devtools", LinkVerdict::other_argument, ""},
      {"a file", "/home/me/vossel-rovaru:x", LinkVerdict::other_argument, ""},
      {"a longer scheme", "vossel-rovarus://x", LinkVerdict::other_argument, ""},
      {"a shorter scheme", "vossel-rovar://x", LinkVerdict::other_argument, ""},
      {"no colon", "vossel-rovaru", LinkVerdict::other_argument, ""},
      {"empty", "", LinkVerdict::other_argument, ""},
      {"one byte too long", longest + "a", LinkVerdict::too_long, ""},
      {"nothing after the scheme", "vossel-rovaru:", LinkVerdict::malformed, ""},
      {"a line feed", "vossel-rovaru://pack/1\nactivate", LinkVerdict::malformed, ""},
      {"a NUL", std::string("vossel-rovaru://a\0b", 19), LinkVerdict::malformed, ""},
      {"DEL", "vossel-rovaru://a\x7f", LinkVerdict::malformed, ""},
      {"a C1 control", "vossel-rovaru://a\xc2\x85", LinkVerdict::malformed, ""},
      {"not UTF-8", "vossel-rovaru://\xff\xfe", LinkVerdict::malformed, ""},
      {"a cut sequence", "vossel-rovaru://\xc3", LinkVerdict::malformed, ""},
  };
  for (const LinkRow& row : rows) {
    const CheckedLink checked = check_link(row.argument);
    EXPECT_EQ(checked.verdict, row.verdict) << row.name;
    EXPECT_EQ(checked.url, row.url) << row.name;
  }
}

TEST(HandOverLinks, AStartPassesItsFirstLinksAndSaysWhatItLeftOut) {
  std::vector<std::string> arguments = {"--devtools", "vossel-rovaru://a", "https://x.example/",
                                        "vossel-rovaru:" + std::string(kMaxLinkBytes, 'b'),
                                        "vossel-rovaru:\xff"};
  for (std::size_t i = 0; i < kMaxLinksPerStart + 2; ++i) {
    arguments.push_back("vossel-rovaru://n/" + std::to_string(i));
  }
  const LinksOfStart start = links_of_start(arguments);
  ASSERT_EQ(start.links.size(), kMaxLinksPerStart);
  EXPECT_EQ(start.links.front(), "vossel-rovaru://a");
  EXPECT_EQ(start.links.back(), "vossel-rovaru://n/" + std::to_string(kMaxLinksPerStart - 2));
  EXPECT_EQ(start.notes,
            (std::vector<std::string>{
                "Left out a link longer than 2048 bytes",
                "Left out a link that is not UTF-8 text without control characters, or is empty",
                "Left out 3 links beyond the first 8"}));
}

TEST(HandOverRequest, WhatOneSideWritesTheOtherReadsWholeAndNoEarlier) {
  const std::vector<std::vector<std::string>> link_sets = {
      {},
      {"vossel-rovaru://pack/123"},
      std::vector<std::string>(kMaxLinksPerStart,
                               "vossel-rovaru:" + std::string(kMaxLinkBytes - 14, 'x')),
  };
  for (const auto& links : link_sets) {
    const std::string request = hand_over_request(links);
    EXPECT_LE(request.size(), kMaxHandOverRequestBytes);
    const ReadRequest whole = read_hand_over_request(request);
    EXPECT_EQ(whole.state, RequestState::complete) << request.size();
    EXPECT_EQ(whole.links, links);
    // Every shorter part is right so far, and one byte more is not a request.
    for (std::size_t cut = 0; cut < request.size(); ++cut) {
      ASSERT_EQ(read_hand_over_request(request.substr(0, cut)).state, RequestState::incomplete)
          << "cut at " << cut << " of " << request.size();
    }
    EXPECT_EQ(read_hand_over_request(request + "x").state, RequestState::refused);
  }
  EXPECT_EQ(hand_over_request({}), kHandOverRequest);
  // The limit leaves no byte to spare over the largest request, so it must change together with
  // the link limits or the format.
  EXPECT_EQ(kMaxHandOverRequestBytes, hand_over_request(link_sets.back()).size());
}

TEST(HandOverRequest, RefusesWhatNoSecondStartWrites) {
  // Without its line feed this link must be refused as well, so that a reader need not go on
  // collecting a line that can no longer become valid.
  const std::string too_long = "vossel-rovaru:" + std::string(kMaxLinkBytes, 'x');
  // The scheme in capitals is refused here although check_link accepts it, because check_link
  // gives the link back with the scheme in small letters.
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"another word", "activated\n"},
      {"a question", "activate?"},
      {"no links counted", "activate 0\n"},
      {"too many links", "activate 9\n"},
      {"a count of two digits", "activate 10\n"},
      {"a letter for a count", "activate x\n"},
      {"two spaces", "activate  1\n"},
      {"no line feed after the count", "activate 1 vossel-rovaru://a\n"},
      {"a web link", "activate 1\nhttps://x.example/\n"},
      {"the scheme in capitals", "activate 1\nVOSSEL-ROVARU://a\n"},
      {"an empty line", "activate 1\n\n"},
      {"not UTF-8", "activate 1\nvossel-rovaru://\xff\n"},
      {"a carriage return", "activate 1\nvossel-rovaru://a\r\n"},
      {"a link too long", "activate 1\n" + too_long + "\n"},
      {"a link too long, still coming", "activate 1\n" + too_long},
      {"more links than counted", "activate 1\nvossel-rovaru://a\nvossel-rovaru://b\n"},
  };
  for (const auto& [name, bytes] : rows) {
    EXPECT_EQ(read_hand_over_request(bytes).state, RequestState::refused) << name;
  }
}

}  // namespace
}  // namespace vossel::config
