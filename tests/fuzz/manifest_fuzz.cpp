// The release manifest reader: any answer of the update endpoint either reads or fails with a
// message, and what reads holds a version that reads again from its own text and orders
// consistently against the running one, and a platform's archive either comes out whole or
// fails with a message.

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "update/manifest.h"

using namespace vossel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = update::read_manifest(fuzzing::as_text(data, size));
  if (!manifest) {
    fuzzing::expect(!manifest.error().empty(), "a refusal without a message");
    return 0;
  }
  auto again = update::parse_version(manifest->version_text);
  fuzzing::expect(again.ok(), "the version does not read again", manifest->version_text);
  const auto running = *update::parse_version("0.1.21");
  const bool newer = update::is_update(running, manifest->version, update::Downgrades::refuse);
  const bool older_allowed =
      update::is_update(running, manifest->version, update::Downgrades::allow);
  fuzzing::expect(!newer || older_allowed, "allowing downgrades refused a newer version");
  fuzzing::expect(
      !update::is_update(manifest->version, manifest->version, update::Downgrades::allow),
      "a version is an update of itself");
  if (manifest->pub_date) {
    fuzzing::expect(update::check_rfc3339(*manifest->pub_date).ok(), "pub_date let through");
  }
  for (const char* platform : {"linux-x86_64", "darwin-aarch64", ""}) {
    auto archive = update::archive_for(*manifest, platform);
    if (!archive) {
      fuzzing::expect(!archive.error().empty(), "an archive refusal without a message");
      continue;
    }
    // The pair comes from the platform's entry when the manifest lists platforms, else from
    // the manifest's own fields, exactly as written there.
    const auto& raw = manifest->raw;
    const bool listed = raw.contains("platforms") && raw["platforms"].is_object();
    const auto& from = listed ? raw["platforms"][platform] : raw;
    fuzzing::expect(from.is_object() && from.value("url", nlohmann::json()) == archive->url &&
                        from.value("signature", nlohmann::json()) == archive->signature,
                    "the archive is not the manifest's own", archive->url);
  }
  return 0;
}
