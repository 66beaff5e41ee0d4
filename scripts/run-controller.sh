#!/usr/bin/env bash
# Starts the controller; without a display it starts one under Xvfb and says so.
set -euo pipefail
exe=$1; shift
# The virtual camera's frames file, made once with the size and mode both sides require.
frames="${XDG_DATA_HOME:-$HOME/.local/share}/kelmar/virtual-camera/frames-v2.bin"
if [ ! -e "$frames" ]; then
  mkdir -p "$(dirname "$frames")"
  ( umask 077 && truncate -s 9331456 "$frames" )
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$exe" "$@"
fi
echo "No display found: starting the controller under Xvfb (a virtual display; nothing is shown on a screen)."
exec xvfb-run -a -s "-screen 0 1920x1080x24" "$exe" "$@"
