# Sourced by the controller benchmarks: starts the built controller under an Xvfb of its own, with
# HOME and the XDG folders in $home and no sound server (EXTRAENV may name one), and waits for its
# main window, which it places to fill the screen from its corner. The display is a free one Xvfb
# picks unless one is given. Sets $xvfb and $kelmar (their process ids; with WRAP, $kelmar is the
# controller inside the wrapper), $controllerWindow and DISPLAY; $work
# must exist (the output goes there) and is removed at the exit, when every process started here is
# stopped, whichever of them has already gone. The controller gets a clean environment (env -i:
# PATH, DISPLAY, the folders, LANG and nothing the caller exported); EXTRAENV adds NAME=value words;
# WRAP prefixes its command (heaptrack, valgrind ...). stopAtExit <pid> adds a process to stop;
# useOwnHome <home> points HOME and the XDG folders there for the rest of the script.
# Usage: startControllerUnderXvfb <build folder> <display, or "" for a free one> <home>
xvfb=
kelmar=
controllerWindow=
launched=
stopAtExitPids=()
stopAtExit() { stopAtExitPids+=("$1"); }
# Everything the benchmark runs from here (GStreamer's tools, pactl) keeps to the folders of <home>.
useOwnHome() {
  export HOME="$1" XDG_CONFIG_HOME="$1/.config" XDG_CACHE_HOME="$1/.cache" XDG_DATA_HOME="$1/.local/share" \
    XDG_STATE_HOME="$1/.local/state"
}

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
  # keepWork names a folder for the run's files, kept also when the run ended early (the
  # controller's log and crash records).
  [ -z "${keepWork:-}" ] || [ -e "$keepWork" ] || cp -r "$work" "$keepWork"
  rm -rf "$work"
}
trap cleanup EXIT

# Says the controller ended ($1 says when), with the end of its output and its crash records, and
# ends the benchmark.
controllerEnded() {
  echo "the controller ended${1:+ $1}"
  tail -20 "$work/stdout"
  cat "$profile"/logs/kelmar-crash-*.txt 2>/dev/null
  exit 1
}

# Says why the benchmark cannot run and ends it.
cannotRun() { echo "$(basename "$0"): cannot run: $*" >&2; exit 2; }
requireTools() {
  local tool
  for tool in "$@"; do command -v "$tool" >/dev/null || cannotRun "$tool is not installed"; done
}

# With WRAP: the controller the wrapper ($launched) starts as a process of its own, waited for up
# to 30 s. Only a process the wrapper started counts, never another benchmark's controller.
waitForWrappedController() {
  local pid
  for _ in $(seq 300); do
    pid=$(ps -e -o pid=,ppid=,comm= | awk -v root="$launched" '{parent[$1] = $2; name[$1] = $3}
      END {for (p in name) if (name[p] == "kelmar")
             for (q = parent[p]; q > 1; q = parent[q]) if (q == root) {print p; break}}' | sort -n | tail -1)
    [ -n "$pid" ] && { echo "$pid"; return 0; }
    sleep 0.1
  done
  return 1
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
  # A runtime folder the owner alone may enter, as Qt asks of one; temporary files inside <home>.
  mkdir -p "$home/run" "$home/tmp" && chmod 700 "$home/run"
  env -i PATH="$PATH" DISPLAY="$display" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" \
    XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" PULSE_SERVER=unix:/nonexistent LANG=C.UTF-8 \
    ${EXTRAENV:-} ${WRAP:-} "$build/bin/kelmar" >"$work/stdout" 2>&1 &
  launched=$!
  kelmar=$launched
  if [ -n "${WRAP:-}" ]; then
    kelmar=$(waitForWrappedController) || cannotRun "no controller process under $WRAP"
  fi
  controllerWindow=$(timeout 120 xdotool search --sync --onlyvisible --name "KELMAR Controller" | head -1) \
    && [ -n "$controllerWindow" ] || cannotRun "the controller's window did not show: $(tail -5 "$work/stdout")"
  # The screen places the scripts click are those of the window filling the screen from its corner,
  # whatever size and place the window chose for itself.
  local placed=
  for _ in $(seq 100); do
    xdotool windowmove "$controllerWindow" 0 0 windowsize "$controllerWindow" 1920 1080 2>/dev/null || true
    xdotool getwindowgeometry "$controllerWindow" | tr -d '\n' | grep -q 'Position: 0,0 .*Geometry: 1920x1080' \
      && placed=1 && break
    sleep 0.1
  done
  [ -n "$placed" ] || cannotRun "the controller's window could not be placed"
}

# File > Restore Previous Session through the keyboard, as its entries are reached from the menu's top.
restorePreviousSession() {
  xdotool windowfocus --sync "$controllerWindow"
  xdotool key --delay 50 alt+f Down Down Down Return
}
# The same, until the log in <profile> says <restored>: a controller slowed by a WRAP may not take
# the keys yet, so any menu left open is closed and they are sent again, three times within 60 s
# (SLOW=N: N times as long). False when the restore never shows.
restorePreviousSessionUntil() {
  local profile=$1 restored=$2
  for _ in 1 2 3; do
    restorePreviousSession
    for _ in $(seq $((200 * ${SLOW:-1}))); do
      cat "$profile"/logs/kelmar-*.jsonl 2>/dev/null | grep -q -F "$restored" && return 0
      sleep 0.1
    done
    xdotool key Escape Escape
  done
  return 1
}

# The controller's anonymous memory in two parts, in kB: "blocks=N heap=M". Blocks are the mappings
# of 256 KiB or more the C library (or GL) made for one allocation each: video frames in flight and
# buffers, which come and go by tens of MB from one reading to the next as queues fill and drain.
# Heap is all the other anonymous memory: the heaps, thread stacks, small blocks. A block is an
# anonymous read-write mapping with no guard page below it (a thread stack has one) and not a
# heap: those start on a 64 MiB boundary, their unused rest following them unreadable.
anonymousSplit() {
  awk '
    function settle() {
      if (!pending) return
      heapPart = size <= 65536 && substr(start, length(start) - 5) == "000000" \
        && index("048c", substr(start, length(start) - 6, 1)) > 0
      if (anon && perms == "rw-p" && size >= 256 && !guarded && !heapPart) blocks += anonKb; else heap += anonKb
      pending = 0
    }
    /^[0-9a-f]+-[0-9a-f]+ / {
      split($1, range, "-")
      headStart = range[1]; headEnd = range[2]; headPerms = $2; headAnon = NF == 5
      inHeader = 1; next
    }
    /^Size:/ && inHeader {
      settle()
      guarded = prevPerms == "---p" && prevAnon && prevEnd == headStart && prevSize <= 64
      prevPerms = headPerms; prevAnon = headAnon; prevEnd = headEnd; prevSize = $2
      pending = 1; start = headStart; perms = headPerms; anon = headAnon; size = $2; anonKb = 0
      inHeader = 0; next
    }
    /^Anonymous:/ { anonKb = $2 }
    END { settle(); printf "blocks=%d heap=%d\n", blocks, heap }' "/proc/$kelmar/smaps" 2>/dev/null || echo "blocks=0 heap=0"
}
