#!/usr/bin/env bash
# A release made as a release engineer makes one, with real minisign keys and from a folder other
# than the repository: release.sh refuses a signing key that the build does not embed and leaves
# nothing behind; with the build's own key it makes an archive whose signature verifies, the
# manifest and a .deb that lintian passes without errors. run-app.sh and test.sh start from
# another folder too.
#
#   tests/install/check_release.sh SOURCE_DIR
#
# It uses the `package` preset's build and its key, which scripts/test.sh prepares, and the other
# builds test.sh makes; without them it exits 77, which ctest reports as skipped.
set -euo pipefail
root="$(realpath "$1")"
build="$root/build/package"
keys="$root/build/package-signing"
for needed in "$build/vossel-rovaru" "$keys/release.key" "$root/build/sanitize/vossel_unit_tests" \
  "$root/build/bench/byte_array_bench"; do
  if [ ! -e "$needed" ]; then
    echo "skipped: $needed is missing; scripts/test.sh builds it before it runs the tests" >&2
    exit 77
  fi
done
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
elsewhere="$scratch/elsewhere"
mkdir -p "$elsewhere"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
key_id() { sed -n 's/^untrusted comment: minisign public key //p' "$1"; }

# Runs release.sh from another folder with the signing key given relative to that folder.
release() {
  (cd "$elsewhere" && env VOSSEL_RELEASE_PRESET=package VOSSEL_BUILD_JOBS=2 \
    VOSSEL_RELEASE_URL=https://127.0.0.1:9/releases VOSSEL_SIGNING_KEY="$1" \
    "$root/scripts/release.sh" "Fixes the offline page")
}

# A key of someone else's: the build cannot verify what it signs, so the release is refused.
minisign -G -W -p "$scratch/stranger.pub" -s "$scratch/stranger.key" >/dev/null
if release ../stranger.key >"$scratch/refused.out" 2>&1; then
  cat "$scratch/refused.out" >&2
  fail "release.sh released with a key that the build does not embed"
fi
for wanted in "refusing to release" "key id $(key_id "$scratch/stranger.pub")" \
  "key id $(key_id "$keys/release.pub")" "VOSSEL_UPDATE_PUBLIC_KEY" "cmake --preset package"; do
  grep -qF "$wanted" "$scratch/refused.out" || {
    cat "$scratch/refused.out" >&2
    fail "the refusal does not say \"$wanted\""
  }
done
if [ -e "$build/dist" ]; then
  ls -l "$build/dist" >&2
  fail "a refused release left files behind"
fi
echo "refused a stranger's key: $(grep -F 'refusing' "$scratch/refused.out")"

# The build's own key, given as an absolute path this time.
release "$keys/release.key" >"$scratch/released.out" 2>&1 || {
  cat "$scratch/released.out" >&2
  fail "release.sh failed with the build's own key"
}
version="$("$build/vossel-rovaru" --version | awk '{print $2}')"
archive="$build/dist/vossel-rovaru-$version-linux-x86_64.tar.gz"
deb="$(ls "$build"/dist/*.deb)"
minisign -V -p "$keys/release.pub" -m "$archive" >"$scratch/verified.out" ||
  fail "the archive's signature does not verify with the build's key"
grep -qxF "Trusted comment: vossel-rovaru $version linux-x86_64" "$scratch/verified.out" ||
  fail "the signature's trusted comment is not the version and platform: $(cat "$scratch/verified.out")"
python3 - "$build/dist/latest.json" "$version" <<'PY' || fail "the manifest does not describe the release"
import json, sys
manifest = json.load(open(sys.argv[1]))
entry = manifest["platforms"]["linux-x86_64"]
assert manifest["version"] == sys.argv[2], manifest
assert entry["url"].endswith(f"/vossel-rovaru-{sys.argv[2]}-linux-x86_64.tar.gz"), entry
PY

# The .deb: what a distribution asks of a package.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$scratch/lintian.out" 2>&1 || {
  cat "$scratch/lintian.out" >&2
  fail "lintian reports errors on $(basename "$deb")"
}
mkdir "$scratch/deb"
dpkg-deb -x "$deb" "$scratch/deb"
if readelf -S "$scratch/deb/usr/bin/vossel-rovaru" | grep -q '\.symtab'; then
  fail "the program in the .deb is not stripped"
fi
for file in copyright changelog.gz; do
  [ -f "$scratch/deb/usr/share/doc/vossel-rovaru/$file" ] || fail "the .deb has no $file"
done
description_lines="$(dpkg-deb -f "$deb" Description | wc -l)"
[ "$description_lines" -gt 1 ] || fail "the .deb's description has no extended part"
dpkg-deb -f "$deb" Maintainer | grep -qE '^[^<]*[[:alpha:]][^<]* <[^>]+@[^>]+>$' ||
  fail "the .deb's maintainer has no name: $(dpkg-deb -f "$deb" Maintainer)"
echo "released $version: signature verified; lintian on $(basename "$deb"): $(grep -c '^[A-Z]: ' "$scratch/lintian.out" || true) tags, none an error"
sed 's/^/  /' "$scratch/lintian.out"

# The other two scripts from another folder: the app of a given preset tells its version, and
# the test command lists the tests without running them (its builds are done already).
# The build's own lines come first; the app's answer is the last line.
ran="$(cd "$elsewhere" && VOSSEL_APP_PRESET=package VOSSEL_BUILD_JOBS=2 "$root/scripts/run-app.sh" --version | tail -1)"
[ "$ran" = "vossel-rovaru $version" ] || fail "run-app.sh from another folder said: $ran"
(cd "$elsewhere" && VOSSEL_BUILD_JOBS=2 "$root/scripts/test.sh" -N >"$scratch/listed.out" 2>&1) || {
  tail -20 "$scratch/listed.out" >&2
  fail "test.sh from another folder failed"
}
grep -q "Total Tests: [1-9]" "$scratch/listed.out" || fail "test.sh from another folder listed no tests"
echo "run-app.sh and test.sh work from $elsewhere"
