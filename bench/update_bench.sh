#!/usr/bin/env bash
# The updater's figures on a 200 MiB release archive, against a loopback HTTPS server:
#  - download throughput of the updater (streamed to its file, digest computed on the way)
#    beside curl's from the same server;
#  - the updater's peak memory during a whole update beside its peak when there is no update;
#  - verify and install of the archive beside `minisign -V` plus `tar -xf` of the same file.
#
#   bench/update_bench.sh [PATH/TO/vossel-update-driver]   (default: build/bench's)
# Runs on one core (VOSSEL_BENCH_CPU, 0 unless set), like the other benchmarks, except the
# download comparison: the updater hashes on a second thread while it receives, by design, so
# curl and the updater both get the machine's cores there, taking turns. The server takes a
# share of the same cores, so on a small machine the figures move with whatever else runs.
# VOSSEL_BENCH_ARCHIVE_MIB changes the archive's size; the updater refuses archives that unpack to
# more than 256 MiB.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
driver="$(realpath "${1:-$here/../build/bench/vossel-update-driver}")"
cpu="${VOSSEL_BENCH_CPU:-0}"
size_mib="${VOSSEL_BENCH_ARCHIVE_MIB:-200}"
work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
pinned() { taskset -c "$cpu" "$@"; }
now() { date +%s.%N; }
seconds() { python3 -c "print(f'{$2 - $1:.3f}')"; }

# A release whose tree holds a program and $size_mib MiB of incompressible data.
mkdir -p "$work/tree/bin" "$work/tree/share/vossel-rovaru" "$work/www"
# The updater starts the new program before the switch and expects it to answer as the signed
# version, so the release carries a real program of this machine that does.
printf '#include <stdio.h>\nint main(void) { puts("vossel-rovaru 0.2.0"); return 0; }\n' |
  cc -x c -o "$work/tree/bin/vossel-rovaru" -
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/tree/share/vossel-rovaru/samples.bin"
archive="$work/www/vossel-rovaru-0.2.0-linux-x86_64.tar.gz"
tar -cf - -C "$work/tree" . | gzip -1 >"$archive"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$archive" -x "$archive.minisig" \
  -t "vossel-rovaru 0.2.0 linux-x86_64" >/dev/null
archive_bytes=$(stat -c %s "$archive")

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$work/tls.key" -out "$work/tls.pem" \
  >/dev/null 2>&1
node "$here/update/serve.mjs" "$work/tls.pem" "$work/tls.key" "$work/www" >"$work/port" &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
origin="https://127.0.0.1:$port"
python3 - "$work/www/latest.json" "$origin" "$archive" <<'PY'
import base64, json, os, sys
out, origin, archive = sys.argv[1:]
signature = base64.b64encode(open(archive + ".minisig", "rb").read()).decode()
json.dump({"version": "0.2.0", "platforms": {"linux-x86_64": {
    "url": f"{origin}/releases/{os.path.basename(archive)}", "signature": signature}}}, open(out, "w"))
PY

# An installation of 0.1.21 for the updater to switch.
install_root() {
  rm -rf "$work/inst"
  mkdir -p "$work/inst/versions/0.1.21/bin"
  printf '#!/bin/sh\necho "vossel-rovaru 0.1.21"\n' >"$work/inst/versions/0.1.21/bin/vossel-rovaru"
  chmod 755 "$work/inst/versions/0.1.21/bin/vossel-rovaru"
  ln -s versions/0.1.21 "$work/inst/current"
  echo "$work/inst/current/bin/vossel-rovaru"
}
key_b64=$(base64 -w0 "$work/key.pub")
echo "archive: $archive_bytes bytes ($size_mib MiB of random data, gzip -1), on core $cpu"

echo "== download throughput (best and median of 7, not pinned)"
# Each run starts with nothing waiting to be written back, so that neither pays for the other's
# files; the runs alternate so that both meet the same state of the machine.
curl_times=(); ours_times=(); ours_cpu=()
for run in 1 2 3 4 5 6 7; do
  sync
  # curl's own count, from the connection to the last byte, as the updater counts its download.
  curl_times+=("$(curl -s -w '%{time_total}' --cacert "$work/tls.pem" -o "$work/curl.out" \
    "$origin/releases/$(basename "$archive")")")
  rm -f "$work/curl.out"
  root=$(install_root)
  sync
  line=$("$driver" update "$root" "$origin/api/desktop/update/latest.json" \
    "$key_b64" 0.1.21 "$work/tls.pem")
  ours_times+=("$(echo "$line" | sed -E 's/.* download ([0-9.]+) s.*/\1/')")
  ours_cpu+=("$(echo "$line" | sed -E 's/.* cpu ([0-9.]+) s.*/\1/')")
done
python3 - "$archive_bytes" "${curl_times[*]}" "${ours_times[*]}" "${ours_cpu[*]}" <<'PY'
import statistics, sys
size = int(sys.argv[1])
curl, ours, cpu = ([float(t) for t in arg.split()] for arg in sys.argv[2:5])
mib = size / 2**20
print("curl (s):    " + " ".join(f"{t:.3f}" for t in curl))
print("updater (s): " + " ".join(f"{t:.3f}" for t in ours) +
      "   its CPU (s): " + " ".join(f"{t:.3f}" for t in cpu))
for name, pick in (("median", statistics.median), ("best", min)):
    c, o = pick(curl), pick(ours)
    print(f"{name}: curl {c:.3f} s, {mib / c:.0f} MiB/s; updater (download + streamed digest +"
          f" signature check) {o:.3f} s, {mib / o:.0f} MiB/s; updater / curl throughput {c / o:.2f}")
# The median of alternating runs is the measure: one lucky run of either side moves the best.
print("goal: median updater / curl throughput at least 0.90")
PY

echo "== peak memory (maximum resident set size)"
touch "$work/www/no-update"
idle=$(pinned /usr/bin/time -f %M "$driver" update "$(install_root)" \
  "$origin/api/desktop/update/latest.json" "$key_b64" 0.1.21 "$work/tls.pem" 2>&1 >/dev/null | tail -1)
rm "$work/www/no-update"
full=$(pinned /usr/bin/time -f %M "$driver" update "$(install_root)" \
  "$origin/api/desktop/update/latest.json" "$key_b64" 0.1.21 "$work/tls.pem" 2>&1 >/dev/null | tail -1)
echo "check finding no update: $((idle / 1024)) MiB; whole update of $size_mib MiB: $((full / 1024)) MiB;" \
  "difference $(((full - idle) / 1024)) MiB (goal: at most 32 MiB)"

echo "== verify + install (best of 3)"
best_tools=999; best_ours=999
for run in 1 2 3; do
  rm -rf "$work/untar" && mkdir "$work/untar"
  sync
  start=$(now)
  pinned minisign -Vm "$archive" -p "$work/key.pub" -q
  pinned tar -xf "$archive" -C "$work/untar"
  t=$(seconds "$start" "$(now)")
  best_tools=$(python3 -c "print(min($best_tools, $t))")
  entry=$(install_root)
  sync
  start=$(now)
  pinned "$driver" install "$entry" "$archive" "$archive.minisig" "$work/key.pub" 0.2.0 >/dev/null
  t=$(seconds "$start" "$(now)")
  best_ours=$(python3 -c "print(min($best_ours, $t))")
done
python3 - "$best_tools" "$best_ours" <<'PY'
import sys
tools, ours = float(sys.argv[1]), float(sys.argv[2])
print(f"minisign -V + tar -xf: {tools:.3f} s")
print(f"updater verify + install (digest from the file, unpack, flush, switch): {ours:.3f} s")
print(f"updater / tools time: {ours / tools:.2f} (goal: at most 1.50)")
PY
