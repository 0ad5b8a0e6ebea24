#!/usr/bin/env bash
# Runs a command inside private test servers and stops them afterwards, also when the
# command fails:
#   - Xorg with the dummy video driver and the project's config (a private display number),
#   - PulseAudio with a null sink as default sink and a sine source as default source
#     (a private socket), with OpenAL and the pulse tools pointed at it.
# Only what this script started is stopped.
#
#   scripts/with-servers.sh [--xorg-config FILE] [--no-sound] [--own-display] [--] command...
#
# Inside the command: DISPLAY, PULSE_SERVER, PULSE_CLIENTCONFIG, QUORV_SERVERS_DIR (a
# scratch folder that goes away afterwards) and QUORV_SINK_MONITOR (the source that
# records what plays) are set. With --no-sound no sound server runs and the OpenAL
# client finds none. With --own-display no Xorg is started and DISPLAY is kept.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
xorg_config="$here/servers/xorg-dummy.conf"
sound=1
own_display=0
while [ $# -gt 0 ]; do
  case "$1" in
    --xorg-config) xorg_config=$(realpath "$2"); shift 2 ;;
    --no-sound) sound=0; shift ;;
    --own-display) own_display=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--xorg-config FILE] [--no-sound] [--] command..." >&2; exit 2; }

dir=$(mktemp -d /tmp/quorv-servers.XXXXXX)
xorg_pid=""
pulse_pid=""
cleanup() {
  local rc=$?
  # SIGTERM to the server processes we started, then wait a moment before forcing.
  for pid in $pulse_pid $xorg_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $pulse_pid $xorg_pid; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  if [ -n "${display_number:-}" ]; then
    rm -f "/tmp/.X${display_number}-lock" "/tmp/.X11-unix/X${display_number}" 2>/dev/null || true
  fi
  rm -rf "$dir"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- display ------------------------------------------------------------------------
# A display number that neither a lock file nor a socket claims. The lock file is taken
# by Xorg itself; two scripts racing for one number make one Xorg fail, and the loop
# below then tries the next number.
start_xorg() {
  local n
  for n in $(seq 40 99); do
    [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ] && continue
    Xorg ":$n" -config "$xorg_config" -noreset -nolisten tcp -novtswitch -sharevts \
      +xinerama -logfile "$dir/Xorg.$n.log" -quiet >"$dir/Xorg.$n.out" 2>&1 &
    xorg_pid=$!
    for _ in $(seq 100); do
      if [ -S "/tmp/.X11-unix/X$n" ] && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
        display_number=$n
        return 0
      fi
      kill -0 "$xorg_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$xorg_pid" 2>/dev/null || true
    wait "$xorg_pid" 2>/dev/null || true
    xorg_pid=""
  done
  echo "with-servers: Xorg did not start; its log:" >&2
  cat "$dir"/Xorg.*.log >&2 2>/dev/null || true
  return 1
}
if [ "$own_display" = 0 ]; then
  start_xorg
  export DISPLAY=":$display_number"
fi

# --- sound ----------------------------------------------------------------------------
export PULSE_CLIENTCONFIG="$dir/client.conf"
echo "autospawn = no" >"$PULSE_CLIENTCONFIG"
if [ "$sound" = 1 ]; then
  mkdir -p "$dir/pulse/runtime" "$dir/pulse/home"
  sed "s|@DIR@|$dir/pulse|g" "$here/servers/pulse.pa" >"$dir/pulse/pa.pa"
  XDG_RUNTIME_DIR="$dir/pulse/runtime" HOME="$dir/pulse/home" \
    pulseaudio -n -F "$dir/pulse/pa.pa" --exit-idle-time=-1 --daemonize=no \
      --log-target=file:"$dir/pulse/pulse.log" >/dev/null 2>&1 &
  pulse_pid=$!
  export PULSE_SERVER="unix:$dir/pulse/native"
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    kill -0 "$pulse_pid" 2>/dev/null || { echo "with-servers: PulseAudio did not start" >&2; cat "$dir/pulse/pulse.log" >&2; exit 1; }
    sleep 0.1
  done
  export QUORV_SINK_MONITOR=nullout.monitor
else
  # Point the client at a socket that does not exist, so that nothing finds the
  # user's own sound server either.
  export PULSE_SERVER="unix:$dir/no-sound-server"
  unset QUORV_SINK_MONITOR
fi
export QUORV_SERVERS_DIR="$dir"

set +e
"$@"
rc=$?
set -e
exit $rc
