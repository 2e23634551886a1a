/*
 * Checks how the update options that a page sends as JSON become update::CheckOptions, and that
 * the longest time-out survives the way into a download. `decode` passes a JSON text through an
 * ArgsReader to decode_check_options, and the first test compares the resulting fields, the
 * defaults and the exact refusals. The second test hands a decoded time-out to update::download,
 * with a sink that drops everything, and expects an ordinary failure to connect.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "registry/updater_args.h"
#include "support/loopback_port.h"
#include "update/http.h"

namespace vossel {
namespace {

// The options as the registry reads them: the argument object, in the updater's form.
Result<update::CheckOptions> decode(std::string text) {
  InvocationArgs args = ArgsText(std::move(text));
  ArgsReader reader("updater.check", args, {}, ArgTexts::update_options);
  return decode_check_options(reader);
}

TEST(CheckOptions, ReadsThePagesOptionsStrictly) {
  auto options = decode(R"({"headers":{"X-Channel":"beta","Accept":""},
      "timeout":2500,"proxy":"http://127.0.0.1:9","target":"darwin-aarch64",
      "allowDowngrades":true,"unknown":1})");
  ASSERT_TRUE(options) << options.error();
  using Header = std::pair<std::string, std::string>;
  // The headers come back with Accept first although the page named X-Channel first, and an empty
  // value is kept. The count is asserted before the two are indexed. The unknown key in the input
  // must not cause a refusal.
  ASSERT_EQ(options->headers.size(), 2u);
  EXPECT_EQ(options->headers[0], (Header{"Accept", ""}));
  EXPECT_EQ(options->headers[1], (Header{"X-Channel", "beta"}));
  EXPECT_EQ(options->timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(options->proxy, "http://127.0.0.1:9");
  EXPECT_EQ(options->target, "darwin-aarch64");
  EXPECT_EQ(options->downgrades, update::Downgrades::allow);

  // An option left out and one set to null mean the same: no value, and downgrades refused.
  for (const char* text : {"{}", R"({"headers":null,"timeout":null,"proxy":null,"target":null,
                                     "allowDowngrades":null})"}) {
    auto defaults = decode(text);
    ASSERT_TRUE(defaults) << text << ": " << defaults.error();
    EXPECT_TRUE(defaults->headers.empty()) << text;
    EXPECT_FALSE(defaults->timeout) << text;
    EXPECT_FALSE(defaults->proxy) << text;
    EXPECT_FALSE(defaults->target) << text;
    EXPECT_EQ(defaults->downgrades, update::Downgrades::refuse) << text;
  }
  // 2^63 - 1 is the largest count that a signed 64-bit number of milliseconds holds; one more is
  // refused in the table below.
  auto longest = decode(R"({"timeout":9223372036854775807})");
  ASSERT_TRUE(longest) << longest.error();
  EXPECT_EQ(longest->timeout, std::chrono::milliseconds::max());

  // The last row has an array where the argument object belongs, so its message names no option;
  // the others name the option at fault.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"timeout":1.5})",
       "invalid value for the update option `timeout`: invalid type: "
       "floating point `1.5`, expected a whole number of milliseconds"},
      {R"({"timeout":-1})",
       "invalid value for the update option `timeout`: invalid type: "
       "integer `-1`, expected a whole number of milliseconds"},
      // Beyond what the time-out can hold.
      {R"({"timeout":9223372036854775808})",
       "invalid value for the update option `timeout`: invalid type: "
       "integer `9223372036854775808`, expected a whole number of milliseconds"},
      {R"({"headers":{"A":1}})",
       "invalid value for the update option `headers`: invalid type: "
       "integer `1`, expected a text for header A"},
      // A header is named by the page, so a null one is a wrong value, not an absent one.
      {R"({"headers":{"A":"a","B":null}})",
       "invalid value for the update option `headers`: invalid type: "
       "null, expected a text for header B"},
      {R"({"headers":["A"]})",
       "invalid value for the update option `headers`: invalid type: "
       "sequence, expected a map of header names to texts"},
      {R"({"proxy":8080})",
       "invalid value for the update option `proxy`: invalid type: integer `8080`, expected a "
       "proxy URL"},
      {R"({"target":{}})",
       "invalid value for the update option `target`: invalid type: map, expected a platform "
       "name"},
      {R"({"allowDowngrades":"yes"})",
       "invalid value for the update option `allowDowngrades`: invalid type: string \"yes\", "
       "expected a boolean"},
      {R"(["timeout"])", "the arguments must be an object"},
  };
  for (const auto& [text, message] : refused) {
    auto read = decode(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
}

// Discards the download. received() reports success, so the sink itself cannot be the cause of a
// failed download.
class NoSink final : public update::DownloadSink {
 public:
  void started(std::optional<std::uint64_t>) override {}
  Result<void> received(std::span<const std::uint8_t>) override { return {}; }
};

// The longest time-out a page may give reaches the download's stall limit without overflowing
// on the way (the sanitizer build stops at an overflow): the download fails only because no
// server answers.
TEST(CheckOptions, TheLongestTimeoutReachesTheDownloadIntact) {
  auto longest = decode(R"({"timeout":9223372036854775807})");
  ASSERT_TRUE(longest) << longest.error();
  update::HttpOptions options;
  options.timeout = longest->timeout;
  NoSink sink;
  // A loopback connection to a port without a listener is refused at once, so the test does not
  // have to wait out a time-out that is practically endless.
  const std::string url = "https://127.0.0.1:" + std::to_string(testing::closed_loopback_port()) +
                          "/vossel-rovaru.tar.gz";
  auto downloaded = update::download(url, options, sink, nullptr);
  ASSERT_FALSE(downloaded);
  // Only the host is looked for, which ties the failure to this URL and leaves the rest of the
  // wording free to change.
  EXPECT_NE(downloaded.error().find("127.0.0.1"), std::string::npos) << downloaded.error();
}

}  // namespace
}  // namespace vossel
