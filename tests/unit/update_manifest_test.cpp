/*
 * Pins the rules that lead from an update server's answer to a decision: read_manifest parses the
 * answer, precedence and is_update judge versions, archive_for picks the platform's archive, and
 * check_signed_release compares the offer with what was signed. Most of the tests are tables of an
 * input and its exact result or error text, so a reworded message fails here. A manifest can read
 * well and still be refused later, because the url and signature are judged by archive_for and not
 * by read_manifest.
 */
#include <gtest/gtest.h>

#include <string>

#include "update/manifest.h"
#include "update/updater.h"
#include "update/version.h"

namespace vossel::update {
namespace {

// Uses EXPECT and returns a default Version on failure, since ASSERT can only stand in a function
// that returns void. The test goes on after a bad text, so the comparison that follows may fail as
// well.
Version version(const char* text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
  return parsed ? *parsed : Version{};
}

TEST(VersionPrecedence, OrdersAsSemanticVersioningSays) {
  // Each row: lower, higher. The chain of the semantic-versioning rules' own example is here,
  // with the numeric cases that a text comparison gets wrong.
  const std::pair<const char*, const char*> ordered[] = {
      {"0.1.21", "0.1.22"},
      {"0.1.21", "0.2.0"},
      {"0.1.21", "1.0.0"},
      {"0.1.9", "0.1.10"},
      {"1.9.0", "1.10.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"0.1.22-rc.1", "0.1.22"},
      {"0.1.21", "0.1.22-rc.1"},
      {"1.0.0-9", "1.0.0-10"},
      {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
  };
  // Numeric parts compare as numbers, so 0.1.9 is below 0.1.10 though the text "9" sorts after
  // "10". The last row asks the same of pre-release numbers too large for 64 bits, so converting
  // them to such an integer would not do.
  for (const auto& [lower, higher] : ordered) {
    // Asking both ways round catches a comparison that ignores the order of its arguments.
    EXPECT_TRUE(precedence(version(lower), version(higher)) < 0) << lower << " < " << higher;
    EXPECT_TRUE(precedence(version(higher), version(lower)) > 0) << higher << " > " << lower;
  }
  // Build metadata has no say in precedence: two different builds are equal, and so are a version
  // with metadata and the same one without.
  EXPECT_TRUE(precedence(version("1.0.0+build.1"), version("1.0.0+build.2")) == 0);
  EXPECT_TRUE(precedence(version("1.0.0-rc.1+a"), version("1.0.0-rc.1")) == 0);
}

TEST(VersionPrecedence, RefusesWhatIsNotASemanticVersion) {
  // The message names the part being read when parsing stopped: "1.0" ends where the patch number
  // should begin. Nothing is trimmed, so a leading v or a trailing space is refused. The last row
  // shows that a patch number has a largest value, unlike the long pre-release numbers in the test
  // above.
  const std::pair<const char*, const char*> refused[] = {
      {"", "empty string, expected a semver version"},
      {"1.0", "unexpected end of input while parsing patch version number"},
      {"v1.0.0", "unexpected character 'v' while parsing major version number"},
      {"01.0.0", "invalid leading zero in major version number"},
      {"1.0.0-01", "invalid leading zero in pre-release identifier"},
      {"1.0.0-", "empty identifier segment in pre-release"},
      {"1.0.0-a..b", "empty identifier segment in pre-release"},
      {"1.0.0+", "empty identifier segment in build metadata"},
      {"1.0.0 ", "unexpected character ' ' after patch version number"},
      {"1.0.0-a_b", "unexpected character '_' in pre-release"},
      {"1.2.99999999999999999999", "value of patch version number exceeds the largest number"},
  };
  for (const auto& [text, message] : refused) {
    auto parsed = parse_version(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
  // A leading zero is refused in a version number and in a numeric pre-release identifier, but
  // build metadata is kept as text, so 001 stays 001.
  auto leading_zero_build = parse_version("1.0.0+001");
  ASSERT_TRUE(leading_zero_build);
  EXPECT_EQ(leading_zero_build->build, "001");
}

TEST(IsUpdate, OnlyHigherVersionsUnlessDowngradesAreAllowed) {
  // 0.1.21-rc.1 ranks below the running 0.1.21 and is refused like 0.1.20. Allowing downgrades
  // admits lower versions but not equal ones: 0.1.21+other has the same precedence as 0.1.21, so
  // it is no update even then.
  const Version running = version("0.1.21");
  struct Case {
    const char* offered;
    Downgrades downgrades;
    bool update;
  } cases[] = {
      {"0.1.22", Downgrades::refuse, true},       {"0.1.21", Downgrades::refuse, false},
      {"0.1.20", Downgrades::refuse, false},      {"0.1.21-rc.1", Downgrades::refuse, false},
      {"0.1.20", Downgrades::allow, true},        {"0.1.21", Downgrades::allow, false},
      {"0.1.21+other", Downgrades::allow, false},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(is_update(running, version(row.offered), row.downgrades), row.update) << row.offered;
  }
}

TEST(ReleaseManifest, ReadsEveryField) {
  auto manifest = read_manifest(R"({"version":"0.2.0","notes":"Faster previews",
    "pub_date":"2026-05-01T10:00:00.25+02:00",
    "platforms":{"linux-x86_64":{"url":"https://u/l.tar.gz","signature":"c2ln"},
                 "darwin-aarch64":{"url":"https://u/d.tar.gz","signature":"ZA=="}}})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version_text, "0.2.0");
  EXPECT_EQ(manifest->notes, "Faster previews");
  // The date is kept as sent, with its fraction and offset.
  EXPECT_EQ(manifest->pub_date, "2026-05-01T10:00:00.25+02:00");
  auto linux_archive = archive_for(*manifest, "linux-x86_64");
  ASSERT_TRUE(linux_archive) << linux_archive.error();
  EXPECT_EQ(linux_archive->url, "https://u/l.tar.gz");
  EXPECT_EQ(linux_archive->signature, "c2ln");
  auto mac_archive = archive_for(*manifest, "darwin-aarch64");
  ASSERT_TRUE(mac_archive);
  EXPECT_EQ(mac_archive->url, "https://u/d.tar.gz");

  // Without a platforms object the url and signature stand at the top level, and archive_for gives
  // that pair for the platform asked for. Notes and date may be left out and then stay empty.
  auto one_platform = read_manifest(R"({"version":"0.2.0","url":"https://u/a","signature":"s"})");
  ASSERT_TRUE(one_platform);
  EXPECT_FALSE(one_platform->notes);
  EXPECT_FALSE(one_platform->pub_date);
  auto archive = archive_for(*one_platform, "linux-x86_64");
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->url, "https://u/a");
}

TEST(ReleaseManifest, RefusesWithTheReasonThePageSees) {
  // Byte positions count from 1: in {"version":"0.2.0",} the closing brace after the comma is byte
  // 20, and an empty answer fails at byte 1. A date that stops before its time or offset is a
  // premature end, while a well-formed one that names no real moment, such as 30 February or hour
  // 24, is out of range.
  const std::pair<const char*, const char*> refused[] = {
      {"<html>Not here</html>", "the update endpoint's answer is not JSON (at byte 1)"},
      {"", "the update endpoint's answer is not JSON (at byte 1)"},
      {R"({"version":"0.2.0",})", "the update endpoint's answer is not JSON (at byte 20)"},
      {"[1]", "invalid type: sequence, expected a map"},
      {R"({"notes":"x"})", "missing field `version`"},
      {R"({"version":2})", "invalid type: integer `2`, expected a string"},
      {R"({"version":"2.0"})",
       "invalid value for `version`: unexpected end of input while parsing patch version number"},
      {R"({"version":"0.2.0","notes":7})", "invalid type: integer `7`, expected a string"},
      {R"({"version":"0.2.0","pub_date":"yesterday"})",
       "invalid value for `pub_date`: invalid characters"},
      {R"({"version":"0.2.0","pub_date":"2026-05-01"})",
       "invalid value for `pub_date`: premature end of input"},
      {R"({"version":"0.2.0","pub_date":"2026-02-30T10:00:00Z"})",
       "invalid value for `pub_date`: input is out of range"},
      {R"({"version":"0.2.0","pub_date":"2026-05-01T24:00:00Z"})",
       "invalid value for `pub_date`: input is out of range"},
      {R"({"version":"0.2.0","pub_date":"2026-05-01T10:00:00"})",
       "invalid value for `pub_date`: premature end of input"},
      {R"({"version":"0.2.0","pub_date":"2026-05-01T10:00:00Zjunk"})",
       "invalid value for `pub_date`: trailing input"},
      {R"({"version":"0.2.0","platforms":[]})", "invalid type: sequence, expected a map"},
  };
  for (const auto& [body, message] : refused) {
    auto manifest = read_manifest(body);
    ASSERT_FALSE(manifest) << body;
    EXPECT_EQ(manifest.error(), message) << body;
  }
  // These forms are easily refused by mistake: a leap day with second 60, lower-case t and z, a
  // space in place of T, a negative offset and nine digits of fraction.
  for (const char* readable : {"2024-02-29T23:59:60Z", "2026-05-01t10:00:00z",
                               "2026-05-01 10:00:00-07:30", "2026-05-01T10:00:00.123456789Z"}) {
    EXPECT_TRUE(check_rfc3339(readable)) << readable;
  }
}

// The signed trusted comment decides which release an archive is; the manifest only offers it.
TEST(SignedRelease, MatchesTheManifestsVersionAndPlatformExactly) {
  // The message repeats only the first 200 bytes of this version: the six of "0.2.0-" and 194 of
  // the letters, then an ellipsis. Without the cut the error would carry over a megabyte.
  const std::string long_version = "0.2.0-" + std::string(1 << 20, 'a');
  const struct {
    const char* name;
    std::string comment;
    std::string version;
    std::string platform;
    std::string message;  // empty: accepted
  } cases[] = {
      {"the same release", "vossel-rovaru 0.2.0 linux-x86_64", "0.2.0", "linux-x86_64", ""},
      {"an older release offered as newer", "vossel-rovaru 0.1.21 linux-x86_64", "0.9.0",
       "linux-x86_64",
       "the update is signed as version 0.1.21 for linux-x86_64, but the manifest offers it as "
       "version 0.9.0 for linux-x86_64"},
      {"another platform's archive", "vossel-rovaru 0.2.0 darwin-aarch64", "0.2.0", "linux-x86_64",
       "the update is signed as version 0.2.0 for darwin-aarch64, but the manifest offers it as "
       "version 0.2.0 for linux-x86_64"},
      {"build metadata counts", "vossel-rovaru 0.2.0+a linux-x86_64", "0.2.0+b", "linux-x86_64",
       "the update is signed as version 0.2.0+a for linux-x86_64, but the manifest offers it as "
       "version 0.2.0+b for linux-x86_64"},
      {"a comment that names no release", "vossel-rovaru release", "0.2.0", "linux-x86_64",
       "the update's signature does not name a release (its trusted comment is \"vossel-rovaru "
       "release\"), but the manifest offers it as version 0.2.0 for linux-x86_64"},
      {"another product", "other-app 0.2.0 linux-x86_64", "0.2.0", "linux-x86_64",
       "the update's signature does not name a release (its trusted comment is \"other-app 0.2.0 "
       "linux-x86_64\"), but the manifest offers it as version 0.2.0 for linux-x86_64"},
      {"a word too many", "vossel-rovaru 0.2.0 linux-x86_64 extra", "0.2.0", "linux-x86_64",
       "the update's signature does not name a release (its trusted comment is \"vossel-rovaru "
       "0.2.0 linux-x86_64 extra\"), but the manifest offers it as version 0.2.0 for "
       "linux-x86_64"},
      {"a version too long to repeat", "vossel-rovaru 0.2.0 linux-x86_64", long_version,
       "linux-x86_64",
       "the update is signed as version 0.2.0 for linux-x86_64, but the manifest offers it as "
       "version " +
           long_version.substr(0, 200) + "… for linux-x86_64"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // In these rows a comment names a release when it is exactly three words, the first being
    // vossel-rovaru; other comments are quoted in the refusal. The version has to match as text
    // and not by precedence, which is why 0.2.0+a does not match 0.2.0+b although the two rank as
    // equal.
    auto checked = check_signed_release(row.comment, row.version, row.platform);
    if (row.message.empty()) {
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ(checked->version, row.version);
      EXPECT_EQ(checked->platform, row.platform);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), row.message);
    }
  }
}

TEST(ReleaseManifest, PicksThePlatformEntryOrRefusesWithItsName) {
  // A null signature counts as absent and gives the same text as a missing one, while a value of
  // another type is a type error.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
       "the platform `linux-x86_64` was not found in the response `platforms` object"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u","signature":null}}})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","signature":"s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"u"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":"u"}})",
       "invalid type: string \"u\", expected a map"},
      {R"({"version":"1.0.0","url":5,"signature":"s"})",
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& [body, message] : refused) {
    auto manifest = read_manifest(body);
    // These bodies must all read, even with a url of the wrong type; the error appears only once
    // archive_for is asked for a platform.
    ASSERT_TRUE(manifest) << body;
    auto archive = archive_for(*manifest, "linux-x86_64");
    ASSERT_FALSE(archive) << body;
    EXPECT_EQ(archive.error(), message) << body;
  }
}

}  // namespace
}  // namespace vossel::update
