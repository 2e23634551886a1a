/*
 * Checks the mark by which the bridge's own requests are recognised, and the text comparison
 * declared with secrets. One test draws fresh marks and looks at their form and uniqueness; the
 * others fix a known mark and vary what a request states. Reading a body takes both the right
 * content type and the exact mark, while recognising the sender takes the mark alone.
 */
#include "config/bridge_mark.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <set>
#include <string>

#include "base/secret.h"

namespace vossel {
namespace {

// The last digit must not be 0, because the test below makes a near miss by setting it to 0.
constexpr std::string_view kText = "0123456789abcdef0123456789abcdef";

TEST(BridgeMark, IsFreshHexOfItsLengthAtEveryLaunch) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto mark = BridgeMark::fresh();
    ASSERT_TRUE(mark) << mark.error();
    // Two hex digits stand for one byte, hence the factor of two.
    EXPECT_EQ(mark->text().size(), 2 * kBridgeMarkBytes);
    EXPECT_EQ(mark->text().find_first_not_of("0123456789abcdef"), std::string::npos)
        << mark->text();
    seen.insert(mark->text());
  }
  // A set drops duplicates, so 64 entries after 64 draws mean that no mark came twice.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(BridgeMark, ReadsOnlyTheBridgesMarkedBodies) {
  const BridgeMark mark = BridgeMark::of(std::string(kText));
  std::string last_digit_wrong(kText);
  // The first 31 digits stay right, so a comparison that ignored the end of the text would accept
  // this one.
  last_digit_wrong.back() = '0';
  std::string upper_case(kText);
  // std::toupper requires a value that fits an unsigned char, and a plain char may be negative,
  // hence the inner cast.
  for (char& c : upper_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string longer = std::string(kText) + "0";
  const std::string two_values = std::string(kText) + ", x";
  // An absent header is std::nullopt, and a header present without text is "". The views point
  // into the strings above, which must therefore outlive the table.
  const struct {
    const char* name;
    std::optional<std::string_view> type;
    std::optional<std::string_view> mark;
    bool readable;
  } cases[] = {
      {"the bridge's own body", kBridgeBodyType, kText, true},
      // What a page's own request can send: any type it likes, and a mark only by guessing.
      {"no mark", kBridgeBodyType, std::nullopt, false},
      {"an empty mark", kBridgeBodyType, "", false},
      {"a mark one digit off", kBridgeBodyType, last_digit_wrong, false},
      {"the mark in upper case", kBridgeBodyType, upper_case, false},
      {"the mark and one more digit", kBridgeBodyType, longer, false},
      {"the mark's first half", kBridgeBodyType, kText.substr(0, 16), false},
      {"the mark with a second value", kBridgeBodyType, two_values, false},
      // The mark on another type: the bridge states this type for every body it sends.
      {"no type", std::nullopt, kText, false},
      {"a Blob's own lower-case type", "text/plain;charset=utf-8", kText, false},
      {"a spaced type", "text/plain; charset=UTF-8", kText, false},
      {"a File's type", "application/json", kText, false},
      {"a FormData's type", "multipart/form-data; boundary=----x", kText, false},
      {"raw bytes' type", "application/octet-stream", kText, false},
  };
  for (const auto& c : cases) {
    const auto verdict = body_may_be_read(BodyHeaders{c.type, c.mark}, mark);
    EXPECT_EQ(verdict.ok(), c.readable) << c.name;
    if (!c.readable) {
      // All refusals share one text, so the answer does not tell whether the type or the mark was
      // wrong.
      EXPECT_EQ(verdict.error(), kUnreadableBody) << c.name;
    }
  }
}

// A raw body is never read, but only the bridge's own is answered as the bridge's.
TEST(BridgeMark, TellsTheBridgesRequestsByTheMarkWhateverTheirType) {
  const BridgeMark mark = BridgeMark::of(std::string(kText));
  EXPECT_TRUE(sent_by_bridge(kText, mark));
  EXPECT_FALSE(sent_by_bridge(std::nullopt, mark));
  EXPECT_FALSE(sent_by_bridge("", mark));
  EXPECT_FALSE(sent_by_bridge(kText.substr(1), mark));
}

TEST(BridgeMark, AnEmptyMarkAdmitsNothing) {
  // An empty header equals an empty mark, so a test for equality alone would let this request
  // through. The empty mark has to be refused on its own account.
  const BridgeMark empty = BridgeMark::of("");
  EXPECT_FALSE(body_may_be_read(BodyHeaders{kBridgeBodyType, ""}, empty));
  EXPECT_FALSE(body_may_be_read(BodyHeaders{kBridgeBodyType, std::nullopt}, empty));
  EXPECT_FALSE(sent_by_bridge("", empty));
}

TEST(Secret, ComparesWholeTexts) {
  // The rows differ at the end, at the start, and in length in both directions. The last one
  // differs after a NUL; its views are given their length 3, since a view made from a plain C
  // string would stop at the NUL and both sides would be "a".
  const struct {
    std::string_view a, b;
    bool same;
  } cases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "xbc", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {std::string_view("a\0c", 3), std::string_view("a\0d", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_secret(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace vossel
