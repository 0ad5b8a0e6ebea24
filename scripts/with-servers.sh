#!/usr/bin/env bash
# Runs a command inside private test servers and stops them afterwards, also when the
# command fails:
#   - Xorg with the dummy video driver and the project's config (a private display number),
#   - PulseAudio with a null sink as default sink and a sine source as default source
#     (a private socket), with OpenAL and the pulse tools pointed at it,
#   - with --window-manager, openbox on that display as a desktop user runs it (it reparents
#     every window into a frame of its own), with the project's config and private HOME and
#     XDG folders, so that nothing of the user's own configuration is read.
# Only what this script started is stopped.
#
#   scripts/with-servers.sh [--xorg-config FILE] [--no-sound] [--own-display]
#                           [--window-manager] [--] command...
#   (--help tells more)
#
# Inside the command: DISPLAY, PULSE_SERVER, PULSE_CLIENTCONFIG, QUORV_SERVERS_DIR (a
# scratch folder that goes away afterwards) and QUORV_SINK_MONITOR (the source that
# records what plays) are set. With --no-sound no sound server runs and the OpenAL
# client finds none. With --own-display no Xorg is started and DISPLAY is kept. With
# --window-manager the command starts once the manager manages the screen, and
# QUORV_WINDOW_MANAGER names it.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: scripts/with-servers.sh [--xorg-config FILE] [--no-sound] [--own-display]
                               [--window-manager] [--] COMMAND...
Runs COMMAND inside a private Xorg (dummy video driver) and a private PulseAudio, and stops
them afterwards. COMMAND gets DISPLAY, PULSE_SERVER, PULSE_CLIENTCONFIG, QUORV_SERVERS_DIR
and QUORV_SINK_MONITOR; its exit code is the script's.
  --xorg-config FILE   the Xorg configuration (default scripts/servers/xorg-dummy.conf)
  --no-sound           no sound server; the clients find none
  --own-display        no Xorg; COMMAND keeps the DISPLAY it has
  --window-manager     openbox too, with scripts/servers/openbox-rc.xml; COMMAND starts
                       once it manages the screen and gets QUORV_WINDOW_MANAGER
  --help               show this text
USAGE
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
xorg_config="$here/servers/xorg-dummy.conf"
sound=1
own_display=0
window_manager=0
while [ $# -gt 0 ]; do
  case "$1" in
    --xorg-config)
      [ $# -ge 2 ] && [ -f "$2" ] || { echo "with-servers: --xorg-config needs a file" >&2; exit 2; }
      xorg_config=$(realpath "$2"); shift 2 ;;
    --no-sound) sound=0; shift ;;
    --own-display) own_display=1; shift ;;
    --window-manager) window_manager=1; shift ;;
    -h | --help) usage; exit 0 ;;
    --) shift; break ;;
    -*) echo "with-servers: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "with-servers: no command given" >&2; usage >&2; exit 2; }

dir=$(mktemp -d /tmp/quorv-servers.XXXXXX)
xorg_pid=""
pulse_pid=""
wm_pid=""
cleanup() {
  local rc=$?
  # SIGTERM to the server processes we started, then wait a moment before forcing. The
  # window manager goes first, while its display is still there.
  for pid in $wm_pid $pulse_pid $xorg_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $wm_pid $pulse_pid $xorg_pid; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null || continue
    kill -9 "$pid" 2>/dev/null || true
    # Xorg removes its socket when it ends; after a forced stop it is left behind. No other
    # server can have taken that name while ours still held it.
    [ "$pid" = "$xorg_pid" ] && [ -n "${display_number:-}" ] &&
      rm -f "/tmp/.X11-unix/X${display_number}" 2>/dev/null
  done
  rm -rf "$dir"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- display ------------------------------------------------------------------------
# Xorg picks the display number itself (-displayfd): it takes the lock file and binds the
# sockets of the first free number, and only then writes the number to the descriptor.
# Choosing a number here by looking for a free one races with every other run starting
# at the same moment, and a server inside a chroot can collide with one outside through
# the abstract socket namespace; Xorg's own pick avoids both.
start_xorg() {
  Xorg -displayfd 3 -config "$xorg_config" -noreset -nolisten tcp -novtswitch -sharevts \
    +xinerama -logfile "$dir/Xorg.log" -quiet 3>"$dir/displayfd" >"$dir/Xorg.out" 2>&1 &
  xorg_pid=$!
  local n
  for _ in $(seq 300); do
    kill -0 "$xorg_pid" 2>/dev/null || break
    # The number is complete once its newline is written.
    if [ "$(wc -l <"$dir/displayfd")" -ge 1 ]; then
      n=$(head -n 1 "$dir/displayfd")
      if serves_display "$xorg_pid" "$n" && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
        display_number=$n
        return 0
      fi
    fi
    sleep 0.1
  done
  echo "with-servers: Xorg did not start; its log:" >&2
  cat "$dir/Xorg.log" "$dir/Xorg.out" >&2 2>/dev/null || true
  return 1
}

# Whether process $1 holds the listening sockets of display $2, so that the clients of the
# command talk to the server this script started and to no other. Xorg writes no lock
# file when it picks its own number, so the socket is looked up in the kernel's table.
serves_display() {
  holds_socket "$1" "/tmp/.X11-unix/X$2" && holds_socket "$1" "@/tmp/.X11-unix/X$2"
}
# Whether process $1 holds a listening socket bound to $2 (a leading @: the abstract
# namespace, which Xlib tries first). Inside a chroot the table also lists the sockets of
# the servers outside, some under the same path: each socket of that path is tried.
holds_socket() {
  local inode fd
  for inode in $(awk -v path="$2" '$8 == path { print $7 }' /proc/net/unix); do
    for fd in /proc/"$1"/fd/*; do
      [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$inode]" ] && return 0
    done
  done
  return 1
}
if [ "$own_display" = 0 ]; then
  start_xorg
  export DISPLAY=":$display_number"
fi

# --- window manager -------------------------------------------------------------------
# The manager's supporting window: the id that the root's _NET_SUPPORTING_WM_CHECK names, once
# that window names itself in the same property, as EWMH has a running manager show itself.
supporting_wm_window() {
  local id own
  id=$(xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '/window id/ { print $NF }')
  [ -n "$id" ] || return 1
  own=$(xprop -id "$id" -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '/window id/ { print $NF }')
  [ "$own" = "$id" ] || return 1
  echo "$id"
}
start_window_manager() {
  local wm="$dir/wm"
  mkdir -p "$wm/home" "$wm/config" "$wm/cache" "$wm/data" "$wm/runtime" "$wm/config-dirs"
  chmod 700 "$wm/runtime"
  # HOME and the XDG folders are private and empty: openbox reads its config from the given
  # file only, its menu and themes from no user's folder (the system's themes stay visible).
  HOME="$wm/home" XDG_CONFIG_HOME="$wm/config" XDG_CONFIG_DIRS="$wm/config-dirs" \
    XDG_CACHE_HOME="$wm/cache" XDG_DATA_HOME="$wm/data" XDG_RUNTIME_DIR="$wm/runtime" \
    openbox --sm-disable --config-file "$here/servers/openbox-rc.xml" \
      >"$wm/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 300); do
    kill -0 "$wm_pid" 2>/dev/null || break
    if supporting_wm_window >/dev/null; then
      export QUORV_WINDOW_MANAGER=openbox
      return 0
    fi
    sleep 0.1
  done
  echo "with-servers: openbox did not take the screen; its output:" >&2
  cat "$wm/openbox.log" >&2 2>/dev/null || true
  return 1
}
unset QUORV_WINDOW_MANAGER
if [ "$window_manager" = 1 ]; then
  start_window_manager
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
