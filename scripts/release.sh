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
# .minisig, latest.json (what the update endpoint serves), the .deb and the screenshots that the
# AppStream metadata names. Two runs on one commit give the same bytes. The build's public key
# (VOSSEL_UPDATE_PUBLIC_KEY) must be the Base64 text of the signing key's public-key file: a
# release signed with any other key could never be installed by the app's updater, so the script
# refuses it and leaves nothing in dist/. It may be started from any folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
: "${VOSSEL_SIGNING_KEY:?set VOSSEL_SIGNING_KEY to the minisign secret key file}"
: "${VOSSEL_RELEASE_URL:?set VOSSEL_RELEASE_URL to where the archive will be served (https)}"
# A key path relative to the folder the script was started in stays valid after any cd.
signing_key="$(realpath "$VOSSEL_SIGNING_KEY")"
[ -r "$signing_key" ] || { echo "release.sh: cannot read the signing key $signing_key" >&2; exit 1; }
notes="${1:-}"
platform=linux-x86_64

# Succeeds when the public key compiled into the build at $1 (preset $2) verifies the signature $4
# of the archive $3; otherwise prints what is wrong and what to configure, and fails.
embedded_key_problem() {
  python3 - "$@" "$VOSSEL_SIGNING_KEY" "$ROOT" <<'PY'
import base64, binascii, re, subprocess, sys
build, preset, archive, signature_file, key_name, root = sys.argv[1:]
configure = (f"configure the build with the signing key's public key (the Base64 text of its "
             f"public-key file) and release again:\n  cd {root} && cmake --preset {preset} "
             f"-DVOSSEL_UPDATE_PUBLIC_KEY=\"$(base64 -w0 path/to/signing-key.pub)\"")

def key_id(blob):
    # Both a public key and a signature carry the key id as 8 little-endian bytes after the
    # 2-byte algorithm; minisign prints it as one hexadecimal number, without leading zeros.
    return f"{int.from_bytes(blob[2:10], 'little'):X}"

cache = open(f"{build}/CMakeCache.txt", encoding="utf-8").read()
found = re.search(r"^VOSSEL_UPDATE_PUBLIC_KEY:STRING=(.*)$", cache, re.M)
try:
    key_line = base64.b64decode(found.group(1), validate=True).decode().splitlines()[1].strip()
    embedded = base64.b64decode(key_line, validate=True)
    if len(embedded) != 42: raise ValueError
except (AttributeError, IndexError, ValueError, binascii.Error, UnicodeDecodeError):
    sys.exit(f"the build in {build} has no usable VOSSEL_UPDATE_PUBLIC_KEY; {configure}")
signing = base64.b64decode(open(signature_file, encoding="utf-8").read().splitlines()[1])
if key_id(signing) != key_id(embedded):
    sys.exit(f"the signing key {key_name} has key id {key_id(signing)}, but the build in {build} "
             f"verifies updates with key id {key_id(embedded)} (VOSSEL_UPDATE_PUBLIC_KEY), so the "
             f"app could never install this release; {configure}")
verified = subprocess.run(["minisign", "-V", "-q", "-P", key_line, "-m", archive,
                           "-x", signature_file], capture_output=True, text=True)
if verified.returncode != 0:
    sys.exit(f"the signature by {key_name} does not verify with the build's "
             f"VOSSEL_UPDATE_PUBLIC_KEY although both name key id {key_id(embedded)}: "
             f"{verified.stderr.strip()}; {configure}")
PY
}

# Two releases of one commit give the same bytes: every time a release records (file times in
# the archives, the manifest's date, the build's own dates) is the commit's time, unless the
# caller gives SOURCE_DATE_EPOCH; sources without git history take the changelog's date.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null ||
    date -d "$(sed -n 's/^ -- .*  //p' "$ROOT/packaging/changelog.in" | head -1)" +%s)"
fi
export SOURCE_DATE_EPOCH
umask 022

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
# Its members come in name order, owned by root, with no file newer than the commit, and the
# compressed stream carries no name or time of its own.
cmake --install "$build" --prefix "$stage" --strip >/dev/null
archive="vossel-rovaru-$version-$platform.tar.gz"
tar --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --clamp-mtime --owner=0 --group=0 \
  --numeric-owner -cf - -C "$stage" . | gzip -9n >"$dist/$archive"
minisign -S -s "$signing_key" -m "$dist/$archive" -x "$dist/$archive.minisig" \
  -t "vossel-rovaru $version $platform"

# The signature names the key that made it. Signing first costs the key's password only once;
# a mismatch then removes what was made, so a release the build cannot verify never leaves here.
if ! key_problem="$(embedded_key_problem "$build" "$preset" "$dist/$archive" \
  "$dist/$archive.minisig" 2>&1)"; then
  rm -rf "$dist" "$stage"
  echo "release.sh: refusing to release: $key_problem" >&2
  exit 1
fi

python3 - "$dist" "$archive" "$version" "$platform" "$VOSSEL_RELEASE_URL" "$notes" <<'PY'
import base64, datetime, json, os, sys
dist, archive, version, platform, base_url, notes = sys.argv[1:]
signature = base64.b64encode(open(f"{dist}/{archive}.minisig", "rb").read()).decode()
manifest = {
    "version": version,
    "notes": notes,
    "pub_date": datetime.datetime.fromtimestamp(int(os.environ["SOURCE_DATE_EPOCH"]),
                                                datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {platform: {"url": f"{base_url.rstrip('/')}/{archive}", "signature": signature}},
}
with open(f"{dist}/latest.json", "w") as out:
    json.dump(manifest, out, indent=2)
    out.write("\n")
PY

# CPack gives every member of the .deb the time SOURCE_DATE_EPOCH names, in name order.
(cd "$build" && cpack -G DEB -B "$dist" >/dev/null)
rm -rf "$dist/_CPack_Packages"

# The pictures that the AppStream metadata names, to be published where it says
# (VOSSEL_SCREENSHOTS_URL).
mkdir -p "$dist/screenshots"
cp "$ROOT/docs/bootstrap.png" "$ROOT/docs/offline.png" "$dist/screenshots/"
touch -d "@$SOURCE_DATE_EPOCH" "$dist"/screenshots/*.png
echo "Release $version in $dist:"
ls -1 "$dist"
