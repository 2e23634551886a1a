#!/usr/bin/env bash
# A sound server for the window tests. The webview plays samples through GStreamer, which looks
# for a PulseAudio server; on a machine without one it quietly falls back to a sink that throws
# the sound away, and playback would look fine while nothing reached a sound server at all.
#
#   audio.sh start DIR [OWNER]  prints the app's environment (KEY=VALUE lines) for a server that
#                               answers: the one PULSE_SERVER names when it answers, or else a
#                               daemon of our own with a single null sink, kept inside DIR
#   audio.sh stop DIR           stops the daemon that `start DIR` began, if it began one
#
# The daemon of our own takes its runtime folder, socket, cookie and log from DIR, so it never
# meets a sound server of the user's, and it stays up while idle until `stop` is called. Given
# the process id OWNER of the test run, it is also stopped once that process is gone, so that a
# run killed before it could call `stop` leaves no daemon behind.
set -euo pipefail

command="${1:-}"
dir="${2:-}"
if [ -z "$command" ] || [ -z "$dir" ]; then
  echo "usage: $0 start DIR [OWNER] | stop DIR" >&2
  exit 2
fi

runtime="$dir/runtime"
socket="$dir/native"

# The daemon is started and stopped with HOME and XDG_RUNTIME_DIR inside DIR, so that its pid
# file and cookie are found there again by `stop`.
own_daemon() {
  env HOME="$dir" XDG_RUNTIME_DIR="$runtime" "$@"
}

answers() {
  env PULSE_SERVER="$1" pactl info >/dev/null 2>&1
}

case "$command" in
  start)
    if [ -n "${PULSE_SERVER:-}" ] && answers "$PULSE_SERVER"; then
      echo "PULSE_SERVER=$PULSE_SERVER"
      exit 0
    fi
    mkdir -p "$runtime"
    chmod 700 "$runtime"
    # -n skips the default script: only a null sink and the local socket, with anonymous access
    # because the app runs under a home of its own and so never sees the daemon's cookie. As
    # root the daemon warns that it is meant for a user session; it works all the same.
    own_daemon pulseaudio --daemonize=yes --system=false --exit-idle-time=-1 -n \
      --use-pid-file=yes --log-target="file:$dir/pulse.log" \
      --load="module-null-sink sink_name=vossel_null sink_properties=device.description=vossel_null" \
      --load="module-native-protocol-unix socket=$socket auth-anonymous=1"
    # The daemon forks before its modules are loaded; it is ready once the socket answers.
    for _ in $(seq 1 100); do
      if answers "unix:$socket"; then
        if [ -n "${3:-}" ]; then
          # Detached from this script's output, which the caller reads to its end.
          (
            while kill -0 "$3" 2>/dev/null; do sleep 1; done
            own_daemon pulseaudio --kill
          ) </dev/null >/dev/null 2>&1 &
        fi
        echo "PULSE_SERVER=unix:$socket"
        echo "XDG_RUNTIME_DIR=$runtime"
        exit 0
      fi
      sleep 0.1
    done
    echo "the PulseAudio daemon did not answer on $socket; its log:" >&2
    cat "$dir/pulse.log" >&2 || true
    exit 1
    ;;
  stop)
    if [ -f "$runtime/pulse/pid" ]; then
      own_daemon pulseaudio --kill || true
    fi
    ;;
  *)
    echo "unknown command: $command" >&2
    exit 2
    ;;
esac
