#pragma once
// The release manifest that the update endpoint answers with, and the rules that pick this
// build's archive from it and decide whether it is an update at all.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "update/version.h"

namespace vossel::update {

// A manifest larger than this is refused before it is read.
inline constexpr std::size_t kManifestLimitBytes = 1024 * 1024;

struct Manifest {
  Version version;
  std::string version_text;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as written
  nlohmann::json raw;                   // the whole object, handed to the page as it came
};

// The archive of one platform: where to download it and the Base64 text of its minisign
// signature file.
struct ReleaseArchive {
  std::string url;
  std::string signature;
};

// Reads the endpoint's answer. A body that is not JSON fails with "the update endpoint's answer is
// not JSON (at byte <n>)";
// a value of the wrong type names what was found and expected; an unreadable "pub_date" fails
// with "invalid value for `pub_date`: <reason>".
Result<Manifest> read_manifest(std::string_view body);

// The archive for `platform`: from the "platforms" entry of that name when the manifest has a
// "platforms" object, else from the manifest's own "url" and "signature".
Result<ReleaseArchive> archive_for(const Manifest& manifest, std::string_view platform);

// Checks an RFC 3339 date-time ("2024-05-01T10:00:00Z", "2024-05-01T12:00:00.5+02:00"); the
// failure is the reason the text cannot be read.
Result<void> check_rfc3339(std::string_view text);

// The name that begins a release's signed trusted comment and its program's answer to --version.
inline constexpr std::string_view kReleaseName = "vossel-rovaru";

// What a release's signature says was signed. The release script writes the trusted comment as
// "vossel-rovaru <version> <platform>", and the global signature binds it to the archive, so
// unlike the manifest it cannot be changed by whoever serves the manifest.
struct SignedRelease {
  std::string version;
  std::string platform;
};

// Reads the verified trusted comment and compares it with what the manifest offers: the signed
// release must be exactly `version` for `platform`, or an older signed release could be offered
// under a newer version, or one platform's archive under another's name. The failure names both.
Result<SignedRelease> check_signed_release(std::string_view trusted_comment,
                                           std::string_view version, std::string_view platform);

enum class Downgrades { refuse, allow };

// An update is a version of higher precedence than the running one; with downgrades allowed a
// lower one counts too. The same version is never an update.
bool is_update(const Version& running, const Version& offered, Downgrades downgrades);

}  // namespace vossel::update
