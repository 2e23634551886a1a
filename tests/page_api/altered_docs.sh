#!/usr/bin/env bash
# Drives vossel-page-api on copies of the repository's documents, each altered in one way, and
# fails unless each check refuses the altered copy with its own text: `check` a document whose
# list lacks a command's row, `sections` a document where no section names a command. The
# unaltered copies must pass both, so that a refusal is the alteration's doing.
#
#   tests/page_api/altered_docs.sh PATH/TO/vossel-page-api REPO
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 PATH/TO/vossel-page-api REPO" >&2
  exit 2
fi
tool="$(realpath "$1")"
repo="$(realpath "$2")"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir "$tree/docs"
# A command that the registry offers and that has a section of its own.
command=start_file_drag

fresh() {
  cp "$repo/docs/bridge-api.md" "$repo/docs/bridge-api.d.ts" "$tree/docs/"
}

# Runs the tool's MODE on the tree and fails unless it fails with EXPECTED in its output.
expect_refusal() {
  local mode="$1" expected="$2" output status=0
  output="$("$tool" "$mode" "$tree" 2>&1)" || status=$?
  if [ "$status" -ne 1 ] || [[ "$output" != *"$expected"* ]]; then
    echo "vossel-page-api $mode accepted the altered copy (status $status):" >&2
    echo "$output" >&2
    exit 1
  fi
  echo "vossel-page-api $mode refused it: $expected"
}

fresh
"$tool" check "$tree"
"$tool" sections "$tree"

fresh
grep -q "^| \[\`invoke('$command'" "$tree/docs/bridge-api.md"
sed -i "/^| \[\`invoke('$command'/d" "$tree/docs/bridge-api.md"
expect_refusal check "docs/bridge-api.md does not hold what the registry gives in its list of operations"

# Every mention a section could be found by, renamed; the generated list is not a section.
fresh
sed -i "s/\`$command/\`${command}_renamed/g" "$tree/docs/bridge-api.md"
expect_refusal sections "docs/bridge-api.md: $command: no section names \`$command\`"
