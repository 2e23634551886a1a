#!/usr/bin/env bash
# A release made as a release engineer makes one, with real minisign keys and from a folder other
# than the repository: release.sh refuses a signing key that the build does not embed and leaves
# nothing behind; with the build's own key it makes an archive whose signature verifies, the
# manifest and a .deb that lintian passes at its pedantic level, which depends on the packages of
# the libraries its program links; a second release of the same commit gives the same bytes.
# run-app.sh and test.sh start from another folder too.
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

# A second release of the same commit gives the same bytes, file by file.
(cd "$build/dist" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$scratch/first.sha256"
release "$keys/release.key" >"$scratch/again.out" 2>&1 || {
  cat "$scratch/again.out" >&2
  fail "the second release.sh run failed"
}
(cd "$build/dist" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$scratch/second.sha256"
diff -u "$scratch/first.sha256" "$scratch/second.sha256" >&2 ||
  fail "two releases of one commit differ"
grep -qF "$(basename "$deb")" "$scratch/second.sha256" || fail "the second release made no .deb"
echo "two releases of one commit are the same bytes: $(grep -F .deb "$scratch/second.sha256")"
for picture in bootstrap.png offline.png; do
  cmp -s "$root/docs/$picture" "$build/dist/screenshots/$picture" ||
    fail "the release does not carry docs/$picture among its screenshots"
done

mkdir "$scratch/deb"
dpkg-deb -x "$deb" "$scratch/deb"
# The package depends on the package of every library its program links.
# Alternatives ("a | b") count as naming each of their packages.
depends="$(dpkg-deb -f "$deb" Depends)"
[ -n "$depends" ] || fail "the .deb has an empty Depends"
while read -r library path; do
  [ -n "$path" ] || fail "the program links $library, which this machine cannot find"
  owner="$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null ||
    dpkg -S "/usr$path" 2>/dev/null || true)"
  owner="${owner%%:*}"
  [ -n "$owner" ] || fail "no package owns $path, which the program links"
  tr ',|' '\n\n' <<<"$depends" | awk '{print $1}' | grep -qxF "$owner" ||
    fail "the program links $library of $owner, but the .deb depends only on: $depends"
done < <(readelf -d "$scratch/deb/usr/bin/vossel-rovaru" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
  while read -r library; do
    echo "$library $(ldd "$scratch/deb/usr/bin/vossel-rovaru" | awk -v l="$library" '$1 == l {print $3}')"
  done)
echo "the .deb depends on the packages of all $(readelf -d "$scratch/deb/usr/bin/vossel-rovaru" | grep -c NEEDED) libraries its program links"
# And on those that the updater loads by their paths on its first use, which the linker, and so
# dpkg-shlibdeps, never sees: every absolute library path written in the program.
loaded="$(strings -n 8 "$scratch/deb/usr/bin/vossel-rovaru" | grep -E '^/[^ ]+/lib[^/ ]+\.so\.[0-9]+$' || true)"
grep -q '/libcurl\.so\.' <<<"$loaded" || fail "the program names no libcurl to load for its updater"
for path in $loaded; do
  owner="$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null || true)"
  owner="${owner%%:*}"
  [ -n "$owner" ] || fail "no package owns $path, which the program loads"
  tr ',|' '\n\n' <<<"$depends" | awk '{print $1}' | grep -qxF "$owner" ||
    fail "the program loads $path of $owner, but the .deb depends only on: $depends"
done
echo "the .deb depends on the packages of the libraries its program loads later:" $loaded
# And on the player's plugins, which the program does not link but needs to play its samples.
for plugins in gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav; do
  tr ',|' '\n\n' <<<"$depends" | awk '{print $1}' | grep -qxF "$plugins" ||
    fail "the .deb does not depend on $plugins, which the offline page's player needs"
done

# The .deb: what a distribution asks of a package. lintian at its pedantic level, information
# included: no error, no hardening tag, and no other tag but those the package cannot avoid.
# The one it cannot: the program reads whether the package manager installed it (so that it
# leaves its updates to it) from the package database's folder. The package overrides one false
# reading (see packaging/lintian-overrides); whether GCC stores that message in pieces depends on
# the code around it, so lintian may also find the override unused, which says nothing of the
# package.
unavoidable='uses-dpkg-database-directly|unused-override spelling-error-in-binary nam name'
lintian --pedantic --display-info --tag-display-limit 0 "$deb" >"$scratch/lintian.out" 2>&1 || {
  cat "$scratch/lintian.out" >&2
  fail "lintian failed on $(basename "$deb")"
}
if grep -E '^E: ' "$scratch/lintian.out" >&2; then fail "lintian reports errors"; fi
if grep -E '^[A-Z]: [^ ]+ hardening-' "$scratch/lintian.out" >&2; then
  fail "lintian reports hardening tags"
fi
if grep -E '^[WIP]: ' "$scratch/lintian.out" | grep -vE "^[WIP]: [^ ]+ ($unavoidable) " >&2; then
  fail "lintian reports avoidable tags"
fi
if readelf -S "$scratch/deb/usr/bin/vossel-rovaru" | grep -q '\.symtab'; then
  fail "the program in the .deb is not stripped"
fi
for file in doc/vossel-rovaru/copyright doc/vossel-rovaru/changelog.gz man/man1/vossel-rovaru.1.gz; do
  [ -f "$scratch/deb/usr/share/$file" ] || fail "the .deb has no $file"
done
# Nothing of the build machine in what is shipped: no path of the build in the program, and no
# name or time in the headers of the compressed pages.
if strings "$scratch/deb/usr/bin/vossel-rovaru" | grep -F "$root" >&2; then
  fail "the program in the .deb names the build's folder"
fi
for page in doc/vossel-rovaru/changelog.gz man/man1/vossel-rovaru.1.gz; do
  header="$(head -c 10 "$scratch/deb/usr/share/$page" | od -An -tx1 | tr -d ' \n')"
  [ "${header:6:10}" = "0000000000" ] || fail "$page carries a name or a time stamp ($header)"
done
description_lines="$(dpkg-deb -f "$deb" Description | wc -l)"
[ "$description_lines" -gt 1 ] || fail "the .deb's description has no extended part"
dpkg-deb -f "$deb" Maintainer | grep -qE '^[^<]*[[:alpha:]][^<]* <[^>]+@[^>]+>$' ||
  fail "the .deb's maintainer has no name: $(dpkg-deb -f "$deb" Maintainer)"
echo "released $version: signature verified; lintian --pedantic on $(basename "$deb"): $(grep -c '^[A-Z]: ' "$scratch/lintian.out" || true) tags, none an error, a hardening tag or avoidable"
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
