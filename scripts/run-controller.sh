#!/usr/bin/env bash
# Starts the controller; without a display it starts one under Xvfb and says so.
set -euo pipefail
exe=$1; shift
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$exe" "$@"
fi
echo "No display found: starting the controller under Xvfb (a virtual display; nothing is shown on a screen)."
exec xvfb-run -a -s "-screen 0 1920x1080x24" "$exe" "$@"
