#!/usr/bin/env bash
# Peak memory of the command runner reading one large file for upload, against the size of the
# file plus the reply's JSON text. The reply is a JSON array of byte values, about 3.6 bytes of
# text per byte of file, so the runner must not hold more than those two at once.
#
#   bench/runner_memory.sh [PATH/TO/vossel-invoke] [MiB]
#
# Defaults: build/test/vossel-invoke and 100 MiB. Prints the peak resident set, the file plus
# its text, and the bound 1.3 x (file + text) + 64 MiB.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runner="$(realpath "${1:-$root/build/test/vossel-invoke}")"
mib="${2:-100}"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/Downloads"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$home/Downloads/sample.wav"
line='{"cmd":"read_local_file_for_upload","args":{"path":"'"$home/Downloads/sample.wav"'"},"id":1}'
reply_bytes=$(printf '%s\n' "$line" |
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    /usr/bin/time -f '%M' -o "$home/peak" "$runner" | wc -c)
peak_kib=$(cat "$home/peak")
file_kib=$((mib * 1024))
text_kib=$((reply_bytes / 1024))
awk -v peak="$peak_kib" -v file="$file_kib" -v text="$text_kib" 'BEGIN {
  bound = 1.3 * (file + text) + 64 * 1024
  printf "file %.0f MiB, reply text %.0f MiB, peak %.0f MiB, bound %.0f MiB: %s\n",
         file / 1024, text / 1024, peak / 1024, bound / 1024, peak <= bound ? "within" : "OVER"
}'
