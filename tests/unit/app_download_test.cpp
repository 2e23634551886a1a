/*
 * Checks the rules that a download by the app must pass, without a network or a file. Tables of
 * addresses go through app_download_url_allowed first. DownloadBounds is then driven in the order
 * of a real transfer: redirects, the answer, the running byte count and the end. It remembers the
 * announced length and the number of redirects between calls, so tests that need a clean state
 * build a new one. The last test feeds ProgressPace made-up times, so nothing has to sleep.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "config/security.h"
#include "registry/handlers/downloads.h"

namespace vossel {
namespace {

// Three different host names, one for each way a host can be admitted, so a row that passes shows
// which setting let it through.
SecurityConfig deployment() {
  SecurityConfig config;
  config.web_app_origin = "https://app.example.com";
  config.secondary_host = "www.example.com";
  config.backend_domain = "api.example.com";
  return config;
}

struct UrlCase {
  const char* name;
  const char* url;
  std::optional<std::string_view> refusal;  // nullopt: allowed
};

// The web app's and the secondary host must match whole, while the backend domain admits only
// names below it. So cdn.api.example.com passes, but api.example.com itself does not, nor does
// evilapi.example.com, which ends in the same letters without a dot before them. The row with a
// backslash matters because browsers read it as a slash and would go to evil.test, where another
// reader takes app.example.com for the host.
TEST(AppDownloadUrl, OnlyHttpsOnTheWebAppsHostsAndUnderTheBackendDomain) {
  const SecurityConfig config = deployment();
  const UrlCase cases[] = {
      {"web app origin", "https://app.example.com/files/pack.wav", std::nullopt},
      {"scheme and host in capitals", "HTTPS://APP.Example.com/pack.wav", std::nullopt},
      {"explicit default port", "https://app.example.com:443/pack.wav", std::nullopt},
      {"secondary host", "https://www.example.com/pack.wav?token=1#x", std::nullopt},
      {"backend subdomain", "https://cdn.api.example.com/pack.wav", std::nullopt},
      {"deep backend subdomain", "https://eu.cdn.api.example.com/pack.wav", std::nullopt},
      {"host without a path", "https://app.example.com", std::nullopt},
      {"plain http", "http://app.example.com/pack.wav", kDownloadSchemeRefused},
      {"file address", "file:///etc/passwd", kDownloadSchemeRefused},
      {"page scheme", "vossel://localhost/index.html", kDownloadSchemeRefused},
      {"data address", "data:audio/wav;base64,AAAA", kDownloadSchemeRefused},
      {"no scheme", "//app.example.com/pack.wav", kDownloadSchemeRefused},
      {"another port", "https://app.example.com:8443/pack.wav", kDownloadHostRefused},
      {"a subdomain of the web app", "https://x.app.example.com/pack.wav", kDownloadHostRefused},
      {"the backend domain itself", "https://api.example.com/pack.wav", kDownloadHostRefused},
      {"a backend subdomain on another port", "https://cdn.api.example.com:8443/a.wav",
       kDownloadHostRefused},
      {"a host that merely ends like the backend", "https://evilapi.example.com/a.wav",
       kDownloadHostRefused},
      {"the web app's name as a prefix", "https://app.example.com.evil.test/a.wav",
       kDownloadHostRefused},
      {"user information", "https://app.example.com@evil.test/a.wav", kDownloadHostRefused},
      {"user information before the host", "https://evil@app.example.com/a.wav",
       kDownloadHostRefused},
      {"a backslash", "https://evil.test\\@app.example.com/a.wav", kDownloadHostRefused},
      {"a tab inside the host", "https://app.exam\tple.com/a.wav", kDownloadHostRefused},
      {"a line break in the path", "https://app.example.com/a\n.wav", kDownloadHostRefused},
      {"percent-encoded host", "https://app%2eexample.com/a.wav", kDownloadHostRefused},
      {"an empty host", "https:///a.wav", kDownloadHostRefused},
      {"a trailing dot", "https://app.example.com./a.wav", kDownloadHostRefused},
      {"a port that is no number", "https://app.example.com:44x/a.wav", kDownloadHostRefused},
  };
  for (const UrlCase& row : cases) {
    const auto allowed = app_download_url_allowed(config, row.url);
    if (row.refusal) {
      // Stops the test at this row when the address was allowed, since there is then no error to
      // read on the next line.
      ASSERT_FALSE(allowed) << row.name;
      EXPECT_EQ(allowed.error(), *row.refusal) << row.name;
    } else {
      EXPECT_TRUE(allowed) << row.name << ": " << (allowed ? "" : allowed.error());
    }
  }
}

// The port is part of the origin: 9443 passes and the default port of the same host does not.
// Hosts are compared as text, so localhost is refused although it usually means the same machine.
TEST(AppDownloadUrl, AWebAppOnAPortAndNoBackendAdmitOnlyThatOrigin) {
  SecurityConfig config;
  config.web_app_origin = "https://127.0.0.1:9443";
  EXPECT_TRUE(app_download_url_allowed(config, "https://127.0.0.1:9443/a.wav"));
  EXPECT_FALSE(app_download_url_allowed(config, "https://127.0.0.1/a.wav"));
  EXPECT_FALSE(app_download_url_allowed(config, "https://localhost:9443/a.wav"));
  // With no backend domain configured, no host ends in "." and passes for it.
  EXPECT_FALSE(app_download_url_allowed(config, "https://x./a.wav"));
}

// The limit is 524,288,000 bytes, which is 500 MiB, and a length equal to it still passes. The
// last row has both an empty address and status 0 and expects the redirect refusal, so the address
// must be judged before the status.
TEST(AppDownloadBounds, TheAnswerIsJudgedBeforeAnyByte) {
  const SecurityConfig config = deployment();
  struct Case {
    const char* name;
    const char* final_url;
    int status;
    std::optional<std::uint64_t> length;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"a whole answer", "https://app.example.com/a.wav", 200, 10, std::nullopt},
      {"no announced length", "https://app.example.com/a.wav", 200, std::nullopt, std::nullopt},
      {"exactly the limit", "https://app.example.com/a.wav", 200, 524'288'000, std::nullopt},
      {"one byte over the limit", "https://app.example.com/a.wav", 200, 524'288'001,
       "File too large"},
      {"redirected to another host", "https://evil.test/a.wav", 200, 10,
       std::string(handlers::kDownloadRedirectRefused)},
      {"redirected to plain http", "http://app.example.com/a.wav", 200, 10,
       std::string(handlers::kDownloadRedirectRefused)},
      {"redirected to the backend", "https://cdn.api.example.com/a.wav", 200, 10, std::nullopt},
      {"signed out", "https://app.example.com/a.wav", 403, 10,
       "The server answered the download with status 403"},
      {"not found", "https://app.example.com/a.wav", 404, std::nullopt,
       "The server answered the download with status 404"},
      {"no answer at all", "", 0, std::nullopt, std::string(handlers::kDownloadRedirectRefused)},
  };
  for (const Case& row : cases) {
    // A new object for each row, so that no announced length carries over from the row before.
    handlers::DownloadBounds bounds(config);
    const auto judged = bounds.response(row.final_url, row.status, row.length);
    if (row.refusal) {
      ASSERT_FALSE(judged) << row.name;
      EXPECT_EQ(judged.error(), *row.refusal) << row.name;
    } else {
      EXPECT_TRUE(judged) << row.name;
    }
  }
}

// received() takes the total so far, not the size of the latest piece: 99 and then 100 both pass
// against an announcement of 100, where a sum of 199 would not.
TEST(AppDownloadBounds, BytesAreCountedAgainstTheAnnouncementAndTheLimit) {
  const SecurityConfig config = deployment();
  handlers::DownloadBounds announced(config);
  ASSERT_TRUE(announced.response("https://app.example.com/a.wav", 200, 100));
  EXPECT_TRUE(announced.received(99));
  // Being one byte short is an error only when the end is asked for; the same object goes on to
  // 100 and is then whole.
  EXPECT_EQ(announced.complete().error(), handlers::kDownloadShorterThanAnnounced);
  EXPECT_TRUE(announced.received(100));
  EXPECT_TRUE(announced.complete());
  EXPECT_EQ(announced.received(101).error(), handlers::kDownloadLongerThanAnnounced);

  // Without an announcement only the limit bounds the count, at its edge exactly.
  handlers::DownloadBounds open(config);
  ASSERT_TRUE(open.response("https://app.example.com/a.wav", 200, std::nullopt));
  EXPECT_TRUE(open.received(524'288'000));
  EXPECT_TRUE(open.complete());
  EXPECT_EQ(open.received(524'288'001).error(), "File too large");

  // An empty file announced as empty is whole.
  handlers::DownloadBounds empty(config);
  // An announced length of zero is a real announcement, not a missing one, so the first byte is
  // already too many.
  ASSERT_TRUE(empty.response("https://app.example.com/a.wav", 200, 0));
  EXPECT_TRUE(empty.complete());
  EXPECT_EQ(empty.received(1).error(), handlers::kDownloadLongerThanAnnounced);
}

// A redirect is held to the same address rules as the first request, but a refusal here has its
// own message whatever the reason was, be it host, scheme or user information.
TEST(AppDownloadBounds, EachRedirectIsJudgedBeforeItIsFollowed) {
  const SecurityConfig config = deployment();
  struct Case {
    const char* name;
    const char* next_url;
    std::optional<std::string_view> refusal;
  };
  const Case cases[] = {
      {"the same host", "https://app.example.com/b.wav", std::nullopt},
      {"the backend", "https://cdn.api.example.com/b.wav", std::nullopt},
      {"another host", "https://evil.test/b.wav", handlers::kDownloadRedirectRefused},
      {"plain http", "http://app.example.com/b.wav", handlers::kDownloadRedirectRefused},
      {"user information", "https://user@app.example.com/b.wav",
       handlers::kDownloadRedirectRefused},
  };
  for (const Case& row : cases) {
    handlers::DownloadBounds bounds(config);
    const auto judged = bounds.redirect(row.next_url);
    if (row.refusal) {
      ASSERT_FALSE(judged) << row.name;
      EXPECT_EQ(judged.error(), *row.refusal) << row.name;
    } else {
      EXPECT_TRUE(judged) << row.name;
    }
  }

  // A chain of permitted steps ends at the bound, so that two servers sending a download back
  // and forth cannot hold it for ever.
  handlers::DownloadBounds chain(config);
  // The address is permitted each time, so only the count can refuse. Exactly
  // kMaxDownloadRedirects steps pass and the one after them fails, with a message of its own.
  for (int step = 0; step < handlers::kMaxDownloadRedirects; ++step) {
    ASSERT_TRUE(chain.redirect("https://app.example.com/loop.wav")) << step;
  }
  EXPECT_EQ(chain.redirect("https://app.example.com/loop.wav").error(),
            handlers::kDownloadRedirectedTooOften);
}

// With 100 announced the bound is 100, and with nothing announced it is the limit. An announced
// zero gives 0, so it must not be mistaken for having no announcement.
TEST(AppDownloadBounds, TheByteBoundIsTheLesserOfTheLimitAndTheAnnouncement) {
  const SecurityConfig config = deployment();
  handlers::DownloadBounds announced(config);
  ASSERT_TRUE(announced.response("https://app.example.com/a.wav", 200, 100));
  EXPECT_EQ(announced.byte_bound(), 100u);
  handlers::DownloadBounds open(config);
  ASSERT_TRUE(open.response("https://app.example.com/a.wav", 200, std::nullopt));
  EXPECT_EQ(open.byte_bound(), 524'288'000u);
  handlers::DownloadBounds empty(config);
  ASSERT_TRUE(empty.response("https://app.example.com/a.wav", 200, 0));
  EXPECT_EQ(empty.byte_bound(), 0u);
}

TEST(AppDownloadProgress, OneLinePerIntervalAtMost) {
  using std::chrono::milliseconds;
  // An hour past the clock's zero keeps the first call well away from a default time point, so it
  // is not taken for one made just after an earlier line.
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  handlers::ProgressPace pace;
  EXPECT_TRUE(pace.due(start));
  EXPECT_FALSE(pace.due(start + milliseconds(1)));
  // A refused call must not restart the interval. If it did, the next check, one millisecond
  // later, would be refused too.
  EXPECT_FALSE(pace.due(start + handlers::kDownloadProgressInterval - milliseconds(1)));
  EXPECT_TRUE(pace.due(start + handlers::kDownloadProgressInterval));
  // The interval runs from the last line sent, not from the first.
  EXPECT_FALSE(pace.due(start + handlers::kDownloadProgressInterval + milliseconds(99)));
  // Exactly one interval after the line sent at the first interval's end, so it is due again.
  EXPECT_TRUE(pace.due(start + 2 * handlers::kDownloadProgressInterval));
}

}  // namespace
}  // namespace vossel
