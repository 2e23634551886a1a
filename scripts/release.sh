#!/usr/bin/env bash
# Makes a release: builds the Release preset, lays out the install tree, packs it as the archive
# that the app's updater installs, signs the archive with minisign, writes the update manifest,
# and makes the Debian package.
#
#   VOSSEL_SIGNING_KEY=path/to/minisign.key \
#   VOSSEL_RELEASE_URL=https://downloads.example/vossel-rovaru \
#   scripts/release.sh [NOTES]
#
# Everything lands in build/<preset>/dist/: vossel-rovaru-<version>-linux-x86_64.tar.gz, its
# .minisig, latest.json (what the update endpoint serves) and the .deb. The build's public key
# (VOSSEL_UPDATE_PUBLIC_KEY) must be the Base64 text of the signing key's public-key file.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
: "${VOSSEL_SIGNING_KEY:?set VOSSEL_SIGNING_KEY to the minisign secret key file}"
: "${VOSSEL_RELEASE_URL:?set VOSSEL_RELEASE_URL to where the archive will be served (https)}"
notes="${1:-}"
platform=linux-x86_64

# VOSSEL_RELEASE_PRESET lets a dry run reuse another preset's build; releases use "release".
preset="${VOSSEL_RELEASE_PRESET:-release}"
install_packages
build_preset "$preset"
build="$ROOT/build/$preset"
version="$("$build/vossel-rovaru" --version | awk '{print $2}')"
dist="$build/dist"
stage="$build/stage"
rm -rf "$dist" "$stage"
mkdir -p "$dist"

# The archive holds the install tree itself (bin/, share/) at its top, as
# <root>/versions/<version>/ will hold it once installed.
cmake --install "$build" --prefix "$stage" --strip >/dev/null
archive="vossel-rovaru-$version-$platform.tar.gz"
tar --owner=0 --group=0 --numeric-owner -czf "$dist/$archive" -C "$stage" .
minisign -S -s "$VOSSEL_SIGNING_KEY" -m "$dist/$archive" -x "$dist/$archive.minisig" \
  -t "vossel-rovaru $version $platform"

python3 - "$dist" "$archive" "$version" "$platform" "$VOSSEL_RELEASE_URL" "$notes" <<'PY'
import base64, datetime, json, sys
dist, archive, version, platform, base_url, notes = sys.argv[1:]
signature = base64.b64encode(open(f"{dist}/{archive}.minisig", "rb").read()).decode()
manifest = {
    "version": version,
    "notes": notes,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {platform: {"url": f"{base_url.rstrip('/')}/{archive}", "signature": signature}},
}
with open(f"{dist}/latest.json", "w") as out:
    json.dump(manifest, out, indent=2)
    out.write("\n")
PY

(cd "$build" && cpack -G DEB -B "$dist" >/dev/null)
rm -rf "$dist/_CPack_Packages"
echo "Release $version in $dist:"
ls -1 "$dist"
