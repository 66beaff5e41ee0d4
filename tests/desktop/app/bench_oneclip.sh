#!/usr/bin/env bash
# Benchmark, not a test: the built controller's CPU and RSS with one 1080p25 clip ON AIR, beside
# stock playbin (glimagesink, the same clip, the same 1920x1080 screen) run right after it, and the
# ratios of the two. Both run under their own Xvfb with no sound server; the controller with a
# private HOME and XDG folders. WRAP prefixes the controller's command (heaptrack, valgrind ...).
# Usage: bench_oneclip.sh <build folder> [seconds to sample, 15] [display, a free one]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 <build folder> [seconds to sample, 15] [display, a free one]" >&2; exit 2; }
build=$(realpath "$1"); seconds=${2:-15}; display=${3:-}
work=$(mktemp -d /tmp/kelmar-oneclip.XXXXXX)
home=$work/home
profile=$home/.local/share/KELMAR3-Dev
[ "$(cat "$build/bin/kelmar-distribution.txt" 2>/dev/null)" = KELMAR3 ] && profile=$home/.local/share/KELMAR3
mkdir -p "$home/.config" "$home/.cache" "$profile"
. "$(dirname "$0")/../../support/controllerunderxvfb.sh"
useOwnHome "$home"
cmake --build "$build" --target bench_largeshow >/dev/null
clip=$work/clip-1080p25.mp4
# A moving picture and a tone, long enough to outlast the samples.
gst-launch-1.0 -q \
  videotestsrc pattern=ball num-buffers=$(((seconds + 15) * 25)) \
  ! video/x-raw,format=I420,width=1920,height=1080,framerate=25/1 ! x264enc speed-preset=veryfast bitrate=8000 key-int-max=50 \
  ! h264parse ! queue ! mp4mux name=mux ! filesink location="$clip" \
  audiotestsrc num-buffers=$(((seconds + 15) * 48000 / 1024)) samplesperbuffer=1024 \
  ! audio/x-raw,rate=48000,channels=2 ! avenc_aac ! queue ! mux.
"$build/tests/bin/bench_largeshow" "$profile/previous-session.json" "$work/media" 1 1 "$clip" >/dev/null
sed -i 's/"startMode": "pause"/"startMode": "play"/' "$profile/previous-session.json"

hz=$(getconf CLK_TCK)
ticksOf() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rssOf() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
# Each thread's utime+stime, "tid ticks name" a line.
threadsOf() {
  for t in /proc/"$1"/task/*; do
    echo "${t##*/} $(sed 's/.*) //' "$t/stat" | awk '{print $12 + $13}') $(cat "$t/comm")"
  done 2>/dev/null
}
# Mean cores and peak RSS (kB) of process $1 over $seconds, as "cores rss"; the busiest kinds of
# thread (numbered names summed) go to $work/threads.$1.
sample() {
  local pid=$1 t0 at0 span peak=0 r
  t0=$(ticksOf "$pid"); at0=$(date +%s.%N); threadsOf "$pid" >"$work/threads.0"
  for _ in $(seq $((seconds * 2))); do
    sleep 0.5
    [ -d "/proc/$pid" ] || return 1
    r=$(rssOf "$pid"); [ "$r" -gt "$peak" ] && peak=$r
  done
  threadsOf "$pid" >"$work/threads.1"
  # Over the time the samples really took: a loaded machine stretches each sleep.
  span=$(awk -v a="$at0" -v b="$(date +%s.%N)" 'BEGIN {printf "%.3f", b - a}')
  awk -v hz="$hz" -v s="$span" 'NR == FNR {was[$1] = $2; next}
    {d = $2 - was[$1]; name = $3; sub(/-?[0-9]+(:[a-z]+)?$/, "", name); kind[name] += d; count[name]++}
    END {for (k in kind) printf "  %.2f %s (%d)\n", kind[k] / hz / s, k, count[k]}' \
    "$work/threads.0" "$work/threads.1" | sort -rn | head -"${TOP_THREADS:-8}" >"$work/threads.$pid"
  echo "$(awk -v d=$(($(ticksOf "$pid") - t0)) -v hz="$hz" -v s="$span" 'BEGIN {printf "%.2f", d / hz / s}') $peak"
}

startControllerUnderXvfb "$build" "$display" "$home"
sleep 5
logged() { cat "$profile"/logs/kelmar-*.jsonl 2>/dev/null | grep -c -F "$1" || true; }
# File > Restore Previous Session, then the first playlist row's screen place in the placed window.
restorePreviousSessionUntil "$profile" 'Restored 1 playlist(s) and 1 item(s)' || cannotRun "the clip was not restored"
sleep 2
xdotool mousemove 882 179 click 1; sleep 1
xdotool key Return
for _ in $(seq 100); do [ "$(logged 'STATE ON_AIR previous=0 current=1')" -gt 0 ] && break; sleep 0.1; done
[ "$(logged 'STATE ON_AIR previous=0 current=1')" -gt 0 ] || { echo "nothing went ON AIR"; exit 1; }
sleep 3
read -r ourCpu ourRss < <(sample "$kelmar") || true
[ -n "$ourRss" ] && [ -d "/proc/$kelmar" ] || controllerEnded "while it was sampled"
echo "kelmar, one clip ON AIR: cpu $ourCpu core, peak rss $ourRss kB, $(ls "/proc/$kelmar/task" | wc -l) threads"
cat "$work/threads.$kelmar"
[ -z "${KEEP:-}" ] || { echo "controller $kelmar left running on $DISPLAY; press Return to go on"; read -r; }
kill "$kelmar"; wait "$kelmar" 2>/dev/null || true; kelmar=

env -i PATH="$PATH" DISPLAY="$DISPLAY" HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" \
  TMPDIR="$home/tmp" \
  gst-launch-1.0 -q playbin uri="file://$clip" video-sink=glimagesink audio-sink="fakesink sync=true" \
  >"$work/playbin.out" 2>&1 & playbin=$!
stopAtExit "$playbin"
sleep 4
read -r baseCpu baseRss < <(sample "$playbin")
kill "$playbin" 2>/dev/null; wait "$playbin" 2>/dev/null || true
echo "playbin, same clip: cpu $baseCpu core, peak rss $baseRss kB"
cat "$work/threads.$playbin"
awk -v a="$ourCpu" -v b="$baseCpu" -v c="$ourRss" -v d="$baseRss" \
  'BEGIN {printf "ratio to playbin: cpu %.2f, rss %.2f\n", (b > 0 ? a / b : 0), (d > 0 ? c / d : 0)}'
