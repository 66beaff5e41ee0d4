# Sourced by the controller benchmarks: starts the built controller under an Xvfb of its own, with
# HOME and the XDG folders in $home and no sound server, and waits for its main window. Sets
# $xvfb and $kelmar (their process ids) and DISPLAY; $work must exist (the output goes there) and
# is removed at the exit, when both are stopped. EXTRAENV adds NAME=value words to its environment.
# Usage: startControllerUnderXvfb <build folder> <display> <home>
xvfb=
kelmar=
cleanup() { [ -n "$kelmar" ] && kill "$kelmar" 2>/dev/null; sleep 1; [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
startControllerUnderXvfb() {
  local build=$1 display=$2 home=$3
  Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  env -i PATH="$PATH" DISPLAY="$display" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home" \
    PULSE_SERVER=unix:/nonexistent LANG=C.UTF-8 ${EXTRAENV:-} "$build/bin/kelmar" >"$work/stdout" 2>&1 & kelmar=$!
  xdotool search --sync --onlyvisible --name "KELMAR Controller" >/dev/null
}
