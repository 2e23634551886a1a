/*
 * Checks the pages that the app serves itself, the content security policy sent with them, and
 * which windows and origins may call the app. expect_served_as rebuilds a page from its source
 * files and compares it with the response byte for byte. The policy is split into sources by
 * sources_of, and the hashes of the inline scripts are computed anew from the served page with
 * OpenSSL, so page and policy are tested against each other. The later tests use SecurityConfig
 * directly, without serving a page.
 */
#include "config/local_pages.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <set>

#include "config/security.h"

namespace vossel {
namespace {

SecurityConfig sample_config() {
  SecurityConfig config;
  config.web_app_origin = "https://app.vosselrovaru.example";
  config.secondary_host = "www.vosselrovaru.example";
  config.backend_domain = "backend.vosselrovaru.example";
  return config;
}

std::string source_page(const std::string& name) {
  // A file that cannot be opened reads as empty text, which is why expect_served_as refuses an
  // empty page before comparing.
  std::ifstream in(std::string(VOSSEL_PUBLIC_SHELL_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One directive of a policy, without its name: "script-src a b" gives {"a", "b"}.
std::vector<std::string> sources_of(const std::string& policy, const std::string& directive) {
  std::vector<std::string> sources;
  // The space after the name keeps script-src from matching a longer name such as script-src-elem.
  const std::string prefix = directive + " ";
  std::size_t at = 0;
  while (at <= policy.size()) {
    // find gives npos for the last directive, and std::min turns that into the end of the text. In
    // "img-src a; script-src b" the first part ends at 9 and the next starts at 11.
    const std::size_t end = std::min(policy.find("; ", at), policy.size());
    const std::string part = policy.substr(at, end - at);
    if (part.rfind(prefix, 0) == 0) {
      std::size_t word = prefix.size();
      while (word < part.size()) {
        const std::size_t space = std::min(part.find(' ', word), part.size());
        sources.push_back(part.substr(word, space - word));
        word = space + 1;
      }
    }
    // After the last directive this lies past the end of the text, which ends the loop.
    at = end + 2;
  }
  return sources;
}

bool contains(const std::vector<std::string>& sources, const std::string& source) {
  return std::find(sources.begin(), sources.end(), source) != sources.end();
}

std::string csp_sha256(std::string_view script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(script.data(), script.size(), digest, &size, EVP_sha256(), nullptr);
  // Base64 turns the 32 bytes of the digest into 44 characters, and EVP_EncodeBlock adds a
  // terminator that its return value leaves out.
  unsigned char encoded[128];
  const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
  return "'sha256-" +
         std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) +
         "'";
}

// The text of every plain <script> element of a page, as a browser hashes it.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  // Finds tags without attributes; a script tag with one is passed over. The text between the tags
  // is kept with its white space and line ends, since the hash covers those.
  for (std::size_t at = html.find("<script>"); at != std::string::npos;
       at = html.find("<script>", at + 1)) {
    const std::size_t start = at + 8;
    scripts.push_back(html.substr(start, html.find("</script>", start) - start));
  }
  return scripts;
}

std::string style_nonce_in(const std::string& html) {
  const std::string attribute = "<style nonce=\"";
  const std::size_t at = html.find(attribute);
  if (at == std::string::npos) return {};
  const std::size_t start = at + attribute.size();
  return html.substr(start, html.find('"', start) - start);
}

// What a response must look like for the page it claims to be: the packed file, byte for byte,
// with the title bar's part in place of its directive and only the placeholders replaced by the
// nonce the policy names.
void expect_served_as(const ServedPage& served, const std::string& file_name) {
  std::string expected = source_page(file_name);
  ASSERT_FALSE(expected.empty()) << file_name;
  const std::string directive = "<!-- include title-bar.html -->";
  // The title bar goes in first, so that placeholders in its part are filled by the loop below as
  // well.
  if (const std::size_t at = expected.find(directive); at != std::string::npos) {
    expected.replace(at, directive.size(), source_page("title-bar.html"));
  }
  // The nonce is random, so it is taken from the page under test; this shows where it was put, and
  // EveryResponseGetsAFreshStyleNonce checks the value.
  const std::string nonce = style_nonce_in(served.html);
  for (std::size_t at = expected.find(kStyleNoncePlaceholder); at != std::string::npos;
       at = expected.find(kStyleNoncePlaceholder, at)) {
    expected.replace(at, kStyleNoncePlaceholder.size(), nonce);
  }
  EXPECT_EQ(served.html, expected) << file_name;
  EXPECT_EQ(served.content_type, "text/html; charset=utf-8");
}

TEST(LocalPages, RequestPathsFallBackToTheIndexPage) {
  // Paths are matched by exact spelling: query and fragment are cut off, but letter case counts,
  // .. is not resolved, and a missing slash is accepted for bootstrap.html though not for
  // offline.html. What fits nothing gets the index page and not an error.
  struct Case {
    const char* request;
    const char* page;
  } const cases[] = {
      {"/offline", "offline.html"},
      {"/offline.html", "offline.html"},
      {"/offline.html?from=bootstrap#top", "offline.html"},
      {"/offline#list", "offline.html"},
      {"bootstrap.html", "bootstrap.html"},
      {"/bootstrap.html", "bootstrap.html"},
      {"/bootstrap", "bootstrap.html"},
      {"/index.html", "index.html"},
      {"/", "index.html"},
      {"", "index.html"},
      {"/nope", "index.html"},
      {"/nope/deeper/page.html", "index.html"},
      {"/OFFLINE.html", "index.html"},
      {"offline.html", "index.html"},
      {"/../offline.html", "index.html"},
      {"/ipc/get_offline_library", "index.html"},
  };
  const SecurityConfig config = sample_config();
  for (const auto& c : cases) {
    // Names the request in failures raised inside expect_served_as, whose line alone would not
    // tell the row.
    SCOPED_TRACE(c.request);
    const auto served = serve_local_page(c.request, config);
    ASSERT_TRUE(served.has_value());
    expect_served_as(*served, c.page);
  }
}

TEST(LocalPages, PolicyAllowsExactlyThePagesOwnInlineScripts) {
  const SecurityConfig config = sample_config();
  for (const char* path : {"/bootstrap.html", "/offline.html"}) {
    SCOPED_TRACE(path);
    const auto served = serve_local_page(path, config);
    ASSERT_TRUE(served.has_value());
    // The page's own script and the title bar's, which the packer copies in.
    const auto scripts = inline_scripts(served->html);
    ASSERT_EQ(scripts.size(), 2u);
    // Browsers ignore 'unsafe-inline' in a list that also holds a hash, so these hashes decide
    // which inline scripts run.
    const auto script_src = sources_of(served->content_security_policy, "script-src");
    for (const auto& script : scripts) {
      EXPECT_TRUE(contains(script_src, csp_sha256(script)));
      // The same script with its white space changed must not find itself in the policy.
      EXPECT_FALSE(contains(script_src, csp_sha256(script + " ")));
    }

    // Nor must a script slipped into the page after packing.
    const std::string tampered = served->html + "<script>window.__VOSSEL__ = null;</script>";
    // The added script comes last, at index 2; the policy was made for the page as served and must
    // hold no hash for it.
    const auto tampered_scripts = inline_scripts(tampered);
    ASSERT_EQ(tampered_scripts.size(), 3u);
    EXPECT_FALSE(contains(script_src, csp_sha256(tampered_scripts[2])));
  }

  // The index page gets the general policy, with no hash or nonce added.
  const auto index = serve_local_page("/index.html", config);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->content_security_policy, content_security_policy(config));
}

TEST(LocalPages, EveryResponseGetsAFreshStyleNonce) {
  const SecurityConfig config = sample_config();
  // Shared by both rounds and both pages, so four responses must bring four different values.
  std::set<std::string> nonces;
  for (int round = 0; round < 2; ++round) {
    for (const char* path : {"/bootstrap.html", "/offline.html"}) {
      SCOPED_TRACE(path);
      const auto served = serve_local_page(path, config);
      ASSERT_TRUE(served.has_value());
      EXPECT_EQ(served->html.find(kStyleNoncePlaceholder), std::string::npos);
      const std::string nonce = style_nonce_in(served->html);
      // 16 random bytes in padded Base64.
      EXPECT_EQ(nonce.size(), 24u);
      EXPECT_TRUE(nonce.ends_with("=="));
      EXPECT_TRUE(nonces.insert(nonce).second) << "nonce repeated: " << nonce;
      const auto style_src = sources_of(served->content_security_policy, "style-src");
      EXPECT_EQ(style_src.back(), "'nonce-" + nonce + "'");
    }
  }
}

TEST(Security, PolicyTextListsEveryDirectiveInOrder) {
  const SecurityConfig config = sample_config();
  EXPECT_EQ(content_security_policy(config),
            "default-src 'self' vossel: asset: https://app.vosselrovaru.example "
            "https://*.backend.vosselrovaru.example wss://*.backend.vosselrovaru.example; "
            "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://app.vosselrovaru.example; "
            "connect-src 'self' https: wss: vossel: asset:; "
            "img-src 'self' https: data: blob:; "
            "media-src 'self' blob: https: data:; "
            "style-src 'self' 'unsafe-inline' https:; "
            "frame-ancestors 'none'");

  // The page policy differs from the general one in two places: the digests follow the other
  // sources of script-src as given, and the nonce is quoted and put at the end of style-src.
  const std::string_view digests[] = {"'sha256-AAAA'", "'sha256-BBBB'"};
  EXPECT_EQ(policy_for_page(config, digests, "bm9uY2U="),
            "default-src 'self' vossel: asset: https://app.vosselrovaru.example "
            "https://*.backend.vosselrovaru.example wss://*.backend.vosselrovaru.example; "
            "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://app.vosselrovaru.example "
            "'sha256-AAAA' 'sha256-BBBB'; "
            "connect-src 'self' https: wss: vossel: asset:; "
            "img-src 'self' https: data: blob:; "
            "media-src 'self' blob: https: data:; "
            "style-src 'self' 'unsafe-inline' https: 'nonce-bm9uY2U='; "
            "frame-ancestors 'none'");
}

TEST(Security, WebAppHostDropsSchemeAndDefaultPort) {
  // The host comes out in small letters and 443 is dropped as the default of https, while other
  // ports stay. The colons in [::1] belong to the address, so the port starts after the closing
  // bracket.
  struct Case {
    const char* origin;
    const char* host;
  } const cases[] = {
      {"https://app.vosselrovaru.example", "app.vosselrovaru.example"},
      {"https://app.vosselrovaru.example/", "app.vosselrovaru.example"},
      {"https://App.VosselRovaru.Example:443", "app.vosselrovaru.example"},
      {"https://127.0.0.1:8443", "127.0.0.1:8443"},
      {"https://[::1]:9443", "[::1]:9443"},
  };
  for (const auto& c : cases) {
    SecurityConfig config = sample_config();
    config.web_app_origin = c.origin;
    EXPECT_EQ(config.web_app_host(), c.host) << c.origin;
  }
}

TEST(Security, OnlyTheMainWindowAndTheWebAppOriginsMayCall) {
  // Backend subdomains appear in the policy as places that pages may reach, yet they are refused
  // as callers. In the row with user information the host is what follows the @, so the familiar
  // name in front counts for nothing.
  struct Case {
    const char* name;
    const char* window;
    // nullopt means that no origin came with the call; an empty text or "null" is an origin that
    // matches nothing.
    std::optional<std::string_view> origin;
    bool allowed;
  } const cases[] = {
      {"local page without origin", "main", std::nullopt, true},
      {"local page origin", "main", "vossel://localhost", true},
      {"local page origin in capitals", "main", "VOSSEL://LocalHost", true},
      {"web app", "main", "https://app.vosselrovaru.example", true},
      {"web app, explicit default port", "main", "https://app.vosselrovaru.example:443", true},
      {"web app in capitals", "main", "HTTPS://APP.VosselRovaru.EXAMPLE", true},
      {"secondary host", "main", "https://www.vosselrovaru.example", true},
      {"another window, local page", "settings", std::nullopt, false},
      {"another window, web app", "popup", "https://app.vosselrovaru.example", false},
      {"window label differs in case", "Main", std::nullopt, false},
      {"opaque origin", "main", "null", false},
      {"empty origin", "main", "", false},
      {"plain http", "main", "http://app.vosselrovaru.example", false},
      {"other port", "main", "https://app.vosselrovaru.example:8443", false},
      {"subdomain of the web app", "main", "https://evil.app.vosselrovaru.example", false},
      {"suffix lookalike", "main", "https://app.vosselrovaru.example.attacker.test", false},
      {"trailing dot", "main", "https://app.vosselrovaru.example.", false},
      {"parent domain", "main", "https://vosselrovaru.example", false},
      {"backend domain", "main", "https://backend.vosselrovaru.example", false},
      {"backend subdomain", "main", "https://api.backend.vosselrovaru.example", false},
      {"user information", "main", "https://app.vosselrovaru.example@attacker.test", false},
      {"origin with a path", "main", "https://app.vosselrovaru.example/", false},
      {"bad port", "main", "https://app.vosselrovaru.example:44x3", false},
      {"local scheme on another host", "main", "vossel://attacker.test", false},
      {"local scheme with a port", "main", "vossel://localhost:80", false},
      {"file origin", "main", "file://", false},
      {"websocket scheme", "main", "wss://app.vosselrovaru.example", false},
  };
  const SecurityConfig config = sample_config();
  for (const auto& c : cases) {
    EXPECT_EQ(caller_allowed(config, c.window, CallerOrigin{c.origin}), c.allowed) << c.name;
  }

  // A test deployment on loopback names its port, and only that port passes.
  SecurityConfig loopback = sample_config();
  // An origin without a port means 443, so it does not match a configured 8443. A port belongs to
  // its host: localhost is set up with 9443, so localhost:8443 mixes the two entries and is
  // refused.
  loopback.web_app_origin = "https://127.0.0.1:8443";
  loopback.secondary_host = "localhost:9443";
  EXPECT_TRUE(caller_allowed(loopback, "main", CallerOrigin{"https://127.0.0.1:8443"}));
  EXPECT_TRUE(caller_allowed(loopback, "main", CallerOrigin{"https://LOCALHOST:9443"}));
  EXPECT_FALSE(caller_allowed(loopback, "main", CallerOrigin{"https://127.0.0.1"}));
  EXPECT_FALSE(caller_allowed(loopback, "main", CallerOrigin{"https://localhost:8443"}));
}

}  // namespace
}  // namespace vossel
