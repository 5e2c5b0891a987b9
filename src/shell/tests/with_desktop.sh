#!/usr/bin/env bash
# Runs a program on a private X display (Xvfb) inside its own D-Bus session, for the file-dialog
# tests. Mode "portal": the session bus can start the desktop portal (xdg-desktop-portal with its
# GTK backend). Mode "no-portal": a bus that can start nothing, so no portal answers.
#   with_desktop.sh portal|no-portal PROGRAM [ARGS...]
set -euo pipefail
mode=$1
shift

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  # The document portal mounts its FUSE file system under the cache folder, and on a busy machine it
  # may still be mounted when the bus has ended: unmount it (lazily) before removing the folder. The
  # clean-up never changes the program's status.
  local doc="$work/cache/doc"
  for _ in $(seq 1 50); do
    mountpoint -q "$doc" 2>/dev/null || break
    fusermount3 -uz "$doc" 2>/dev/null || fusermount -uz "$doc" 2>/dev/null || umount -l "$doc" 2>/dev/null || true
    sleep 0.1
  done
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }

export DISPLAY=":$(head -n1 "$work/display")"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=memory
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
unset GTK_USE_PORTAL DBUS_SESSION_BUS_ADDRESS

case "$mode" in
  portal)
    status=0
    dbus-run-session -- "$@" || status=$?
    exit "$status"
    ;;
  no-portal)
    cat >"$work/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    status=0
    dbus-run-session --config-file="$work/bus.conf" -- "$@" || status=$?
    exit "$status"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
