#!/usr/bin/env bash
# Installs a release archive for the current user in the layout the app updates itself in:
#
#   ~/.local/lib/vossel-rovaru/versions/<version>/   the archive's tree (bin/, share/)
#   ~/.local/lib/vossel-rovaru/current -> versions/<version>
#   ~/.local/bin/vossel-rovaru -> ../lib/vossel-rovaru/current/bin/vossel-rovaru
#   ~/.local/share/applications, icons and metainfo: copies from the archive's share/
#
#   scripts/install-user.sh vossel-rovaru-<version>-linux-x86_64.tar.gz
set -euo pipefail
archive="$(realpath "$1")"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
root="$HOME/.local/lib/vossel-rovaru"
incoming="$(mktemp -d "$root.incoming-XXXXXX" 2>/dev/null || { mkdir -p "$(dirname "$root")"; mktemp -d "$root.incoming-XXXXXX"; })"
trap 'rm -rf "$incoming"' EXIT
tar -xzf "$archive" -C "$incoming" --no-same-owner
version="$("$incoming/bin/vossel-rovaru" --version | awk '{print $2}')"

mkdir -p "$root/versions" "$HOME/.local/bin"
rm -rf "$root/versions/$version"
mv "$incoming" "$root/versions/$version"
# The switch is one rename of a fresh link over `current`, as the updater does it.
ln -sfn "versions/$version" "$root/.current-new"
mv -T "$root/.current-new" "$root/current"
ln -sfn "../lib/vossel-rovaru/current/bin/vossel-rovaru" "$HOME/.local/bin/vossel-rovaru"
for folder in applications metainfo icons; do
  [ -d "$root/current/share/$folder" ] && mkdir -p "$data/$folder" &&
    cp -r "$root/current/share/$folder/." "$data/$folder/"
done
echo "Installed vossel-rovaru $version in $root (started by ~/.local/bin/vossel-rovaru)"
