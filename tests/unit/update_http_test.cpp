/*
 * Runs one table of request headers that must be refused against three places: the header check
 * itself, the decoding of a page's options, and the two HTTP calls. Each must answer with the
 * row's exact text, so a message reworded in one place fails here, and a row added to the table is
 * tested in all three.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "registry/updater_args.h"
#include "support/loopback_port.h"
#include "update/http.h"

namespace vossel::update {
namespace {

using namespace std::string_literals;

// Accepts whatever a download reports, so an error returned by download() cannot have come from
// the sink.
class NoSink final : public DownloadSink {
 public:
  void started(std::optional<std::uint64_t>) override {}
  Result<void> received(std::span<const std::uint8_t>) override { return {}; }
};

Result<CheckOptions> decode(std::string text) {
  InvocationArgs args = ArgsText(std::move(text));
  ArgsReader reader("updater.check", args, {}, ArgTexts::update_options);
  return decode_check_options(reader);
}

// The header, value and message are std::string because some hold a NUL, at which a C string would
// end.
struct HeaderRow {
  const char* name;
  std::string header;
  std::string value;
  std::string message;
};

// The s suffix keeps what follows a NUL: "a\0b"s has three bytes, while the plain literal would
// arrive as "a" with nothing to refuse. Where a value holds several control characters the message
// names the first, so CR LF is reported as U+000D.
const HeaderRow kHostileHeaders[] = {
    {"a line feed that starts another header", "X-Rel3", "a\nX-Injected: yes",
     "the update request header X-Rel3 holds the control character U+000A in its value"},
    {"CR LF that starts another header", "X-Rel3", "a\r\nX-Injected: yes",
     "the update request header X-Rel3 holds the control character U+000D in its value"},
    {"a NUL that cuts the value", "X-Rel3", "a\0b"s,
     "the update request header X-Rel3 holds the control character U+0000 in its value"},
    {"CR LF CR LF that starts a body", "X-Rel3", "a\r\n\r\nGET / HTTP/1.1",
     "the update request header X-Rel3 holds the control character U+000D in its value"},
    {"another control character", "X-Rel3", "a\x1b[31m",
     "the update request header X-Rel3 holds the control character U+001B in its value"},
    {"DEL", "X-Rel3", "a\x7f",
     "the update request header X-Rel3 holds the control character U+007F in its value"},
    {"a line break in the name", "X-A\r\nX-Injected", "yes",
     "the update request header name X-A\r\nX-Injected is not an HTTP token"},
    {"a NUL in the name", "X-A\0B"s, "yes",
     "the update request header name X-A\0B is not an HTTP token"s},
    {"a colon in the name", "X-A: b", "c",
     "the update request header name X-A: b is not an HTTP token"},
    {"a space in the name", "X A", "c", "the update request header name X A is not an HTTP token"},
    {"an empty name", "", "c", "the update request header name  is not an HTTP token"},
    {"a non-ASCII name", "X-Ä", "c", "the update request header name X-Ä is not an HTTP token"},
    {"a separator in the name", "X(A)", "c",
     "the update request header name X(A) is not an HTTP token"},
};

TEST(RequestHeaders, RefusesWhatWouldEndTheLineOrIsNoTokenAndTakesTheRest) {
  for (const auto& row : kHostileHeaders) {
    SCOPED_TRACE(row.name);
    auto checked = check_request_header(row.header, row.value);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), row.message);
  }
  // The third name holds all fifteen punctuation marks that HTTP allows in a token. Its value
  // shows that a tab passes although it is a control character, and that non-ASCII text may stand
  // in a value though not in a name. The last row shows that a value, unlike a name, may be empty.
  const std::pair<std::string, std::string> allowed[] = {
      {"X-Channel", "beta"},
      {"Authorization", "Bearer abc.def-ghi"},
      {"x!#$%&'*+-.^_`|~9", "a value\twith a tab, \"quotes\" and Ünïcode"},
      {"Accept", ""},
  };
  for (const auto& [name, value] : allowed) {
    EXPECT_TRUE(check_request_header(name, value)) << name;
  }
}

// The page learns of a refused header when it calls, before anything goes out.
TEST(RequestHeaders, ThePageGetsTheRefusalFromItsCall) {
  for (const auto& row : kHostileHeaders) {
    SCOPED_TRACE(row.name);
    // The braces make {"headers": {name: value}}. dump() writes line breaks and NUL as JSON
    // escapes, so the check has to see the text after it is unescaped.
    const nlohmann::json options = {{"headers", {{row.header, row.value}}}};
    auto read = decode(options.dump());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), row.message);
  }
}

// The HTTP client keeps the same rule for every request, the download included, so that no road
// around the page's call can send such a header. The server's port is closed: a header let
// through would fail with the connection's error instead.
TEST(RequestHeaders, NeitherTheCheckNorTheDownloadSendsAHostileHeader) {
  const std::string origin = "https://127.0.0.1:" + std::to_string(testing::closed_loopback_port());
  for (const auto& row : kHostileHeaders) {
    SCOPED_TRACE(row.name);
    HttpOptions options;
    // A harmless header is listed beside the hostile one, so one good header must not be enough
    // for the request to pass.
    options.headers = {{"X-Channel", "beta"}, {row.header, row.value}};
    auto checked =
        get_text(origin + "/latest.json", "application/json", options, 1024, "too large");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), row.message);
    NoSink sink;
    auto downloaded = download(origin + "/vossel-rovaru.tar.gz", options, sink, nullptr);
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), row.message);
  }
}

}  // namespace
}  // namespace vossel::update
