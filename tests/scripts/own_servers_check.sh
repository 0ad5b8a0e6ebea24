#!/usr/bin/env bash
# Inside scripts/with-servers.sh: checks that the display and the sound server the run was
# given are the ones this run started, and that nothing else changes them meanwhile.
# Prints the display's number.
#   own_servers_check.sh PAUSE_SECONDS
set -euo pipefail
pause=${1:-2}
fail() { echo "run $QUORV_SERVERS_DIR on $DISPLAY: $*" >&2; exit 1; }

# The process that holds the listening unix socket bound to path $1.
socket_holder() {
  local inode fd
  for inode in $(awk -v path="$1" '$8 == path { print $7 }' /proc/net/unix); do
    fd=$(find /proc/[0-9]*/fd -lname "socket:\[$inode\]" -print -quit 2>/dev/null)
    if [ -n "$fd" ]; then
      fd=${fd#/proc/}
      echo "${fd%%/*}"
      return 0
    fi
  done
  return 1
}
# Whether process $1's command line names this run's folder, as the servers it starts do.
started_here() {
  tr '\0' ' ' <"/proc/$1/cmdline" | grep -qF "$QUORV_SERVERS_DIR/"
}

number=${DISPLAY#:}
number=${number%%.*}
# Clients reach the display through the socket in /tmp/.X11-unix and through its twin in
# the abstract namespace (tried first): both must be this run's Xorg.
for socket in "/tmp/.X11-unix/X$number" "@/tmp/.X11-unix/X$number"; do
  xorg=$(socket_holder "$socket") || fail "no process holds $socket"
  started_here "$xorg" ||
    fail "$socket is held by process $xorg ($(tr '\0' ' ' <"/proc/$xorg/cmdline")), not by this run's Xorg"
done

# A mark on the root window, which another run on the same display would overwrite, or
# lose with its server.
xprop -root -f QUORV_RUN 8s -set QUORV_RUN "$QUORV_SERVERS_DIR"
sleep "$pause"
mark=$(xprop -root QUORV_RUN 2>&1) || fail "the display went away: $mark"
[ "$mark" = "QUORV_RUN(STRING) = \"$QUORV_SERVERS_DIR\"" ] || fail "the root window's mark reads $mark"

# The sound server: the clients are pointed at the socket in this run's folder, and the
# PulseAudio that holds it is this run's.
[ "$PULSE_SERVER" = "unix:$QUORV_SERVERS_DIR/pulse/native" ] || fail "PULSE_SERVER is $PULSE_SERVER"
server=$(pactl info 2>&1 | sed -n 's/^Server String: //p')
[ "$server" = "unix:$QUORV_SERVERS_DIR/pulse/native" ] || fail "pactl talks to '$server'"
pulse=$(socket_holder "$QUORV_SERVERS_DIR/pulse/native") || fail "no process holds the sound socket"
started_here "$pulse" || fail "the sound socket is held by process $pulse, not by this run's PulseAudio"

echo "$number"
