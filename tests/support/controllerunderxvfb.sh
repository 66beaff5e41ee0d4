# Sourced by the controller benchmarks: starts the built controller under an Xvfb of its own, with
# HOME and the XDG folders in $home and no sound server (EXTRAENV may name one), and waits for its
# main window. The display is a free one Xvfb picks unless one is given. Sets $xvfb and $kelmar
# (their process ids; with WRAP, $kelmar is the controller inside the wrapper) and DISPLAY; $work
# must exist (the output goes there) and is removed at the exit, when every process started here is
# stopped, whichever of them has already gone. EXTRAENV adds NAME=value words to its environment;
# WRAP prefixes its command (heaptrack, valgrind ...). stopAtExit <pid> adds a process to stop.
# Usage: startControllerUnderXvfb <build folder> <display, or "" for a free one> <home>
xvfb=
kelmar=
launched=
stopAtExitPids=()
stopAtExit() { stopAtExitPids+=("$1"); }

# Stops a process: TERM, then KILL when it has not gone within 10 s. Never fails.
stopProcess() {
  local pid=$1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill "$pid" 2>/dev/null || return 0
  # Gone: no such process, or a child of this shell that ended and waits to be reaped.
  gone() { ! kill -0 "$pid" 2>/dev/null || [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" = Z ]; }
  for _ in $(seq 100); do gone && break; sleep 0.1; done
  gone || kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}
cleanup() {
  set +e
  stopProcess "$kelmar"
  stopProcess "$launched"
  local pid
  for pid in "${stopAtExitPids[@]}"; do stopProcess "$pid"; done
  stopProcess "$xvfb"
  rm -rf "$work"
}
trap cleanup EXIT

# Says why the benchmark cannot run and ends it.
cannotRun() { echo "$(basename "$0"): cannot run: $*" >&2; exit 2; }
requireTools() {
  local tool
  for tool in "$@"; do command -v "$tool" >/dev/null || cannotRun "$tool is not installed"; done
}

startControllerUnderXvfb() {
  local build=$1 display=$2 home=$3
  requireTools Xvfb xdotool
  [ -x "$build/bin/kelmar" ] || cannotRun "no controller at $build/bin/kelmar (build it first)"
  if [ -n "$display" ]; then
    Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 & xvfb=$!
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  else
    # Xvfb writes the number of the free display it took once it accepts connections.
    Xvfb -displayfd 9 -screen 0 1920x1080x24 -nolisten tcp 9>"$work/xvfb.display" >"$work/xvfb.log" 2>&1 & xvfb=$!
    for _ in $(seq 100); do [ -s "$work/xvfb.display" ] && break; sleep 0.1; done
    display=:$(tr -dc 0-9 <"$work/xvfb.display")
  fi
  kill -0 "$xvfb" 2>/dev/null && [ "$display" != : ] || cannotRun "Xvfb did not start: $(tail -3 "$work/xvfb.log")"
  export DISPLAY=$display
  env -i PATH="$PATH" DISPLAY="$display" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home" \
    PULSE_SERVER=unix:/nonexistent LANG=C.UTF-8 ${EXTRAENV:-} ${WRAP:-} "$build/bin/kelmar" >"$work/stdout" 2>&1 &
  launched=$!
  kelmar=$launched
  if [ -n "${WRAP:-}" ]; then
    # The wrapper starts the controller as a process of its own.
    for _ in $(seq 300); do
      kelmar=$(pgrep -n -x kelmar -P "$launched" || pgrep -n -x kelmar -s "$(ps -o sid= -p "$launched" | tr -d ' ')" || true)
      [ -n "$kelmar" ] && break
      sleep 0.1
    done
    [ -n "$kelmar" ] || cannotRun "no controller process under $WRAP"
  fi
  timeout 120 xdotool search --sync --onlyvisible --name "KELMAR Controller" >/dev/null \
    || cannotRun "the controller's window did not show: $(tail -5 "$work/stdout")"
}
