#!/usr/bin/env bash
# Benchmark, not a test: the built controller's RSS and CPU after File > Restore Previous Session of a
# show of N items (written by bench_largeshow), then with the first item ON AIR. Runs the controller
# under its own Xvfb with a private HOME, XDG folders and no sound server.
# Usage: bench_largeshow.sh <build folder> <items> [seconds to sample, 60] [display, a free one]
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 <build folder> <items> [seconds to sample, 60] [display, a free one]" >&2; exit 2; }
build=$(realpath "$1"); items=$2; seconds=${3:-60}; display=${4:-}
work=$(mktemp -d /tmp/kelmar-largeshow.XXXXXX)
home=$work/home
profile=$home/.local/share/KELMAR3-Dev
[ "$(cat "$build/bin/kelmar-distribution.txt" 2>/dev/null)" = KELMAR3 ] && profile=$home/.local/share/KELMAR3
mkdir -p "$home/.config" "$home/.cache" "$profile"
. "$(dirname "$0")/../../support/controllerunderxvfb.sh"
useOwnHome "$home"
# Benchmarks are not in the default build.
cmake --build "$build" --target bench_largeshow >/dev/null
"$build/tests/bin/bench_largeshow" "$profile/previous-session.json" "$work/media" "$items" 20 >/dev/null
startControllerUnderXvfb "$build" "$display" "$home"

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$kelmar/stat"; }
mainTicks() { sed 's/.*) //' "/proc/$kelmar/task/$kelmar/stat" | awk '{print $12 + $13}'; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$kelmar/status"; }
# Each thread's utime+stime, "tid ticks name" a line.
threads() {
  for t in /proc/"$kelmar"/task/*; do
    echo "${t##*/} $(sed 's/.*) //' "$t/stat" | awk '{print $12 + $13}') $(cat "$t/comm")"
  done 2>/dev/null
}
logged() { cat "$profile"/logs/kelmar-*.jsonl 2>/dev/null | grep -c -F "$1" || true; }
sleep 5 # the start-up's own work settles before the restore
# The idle floor (software GL under Xvfb draws on the CPU): the mean over 5 s before the restore.
t0=$(ticks); at0=$(date +%s.%N); sleep 5
base=$(awk -v d=$(($(ticks) - t0)) -v hz="$hz" -v a="$at0" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", d / hz / (b - a)}')
echo "idle cpu before restore: $base core"
echo "rss before restore: $(rss) kB"

restored="Restored 1 playlist(s) and $items item(s)"
# File > Restore Previous Session, then the first playlist row's screen place in the placed window.
restorePreviousSession
start=$(date +%s.%N)
threads >"$work/threads.0"
# CPU per sample of about 0.5 s, over the time the sample really took (a loaded machine stretches
# it); the settle time is the end of the last sample above 0.1 core.
last=$(ticks); lastMain=$(mainTicks); lastAt=$(date +%s.%N)
settledMain=0; settled=0; settledOverBase=0; settledSmoothed=0; t=0; window=()
while awk -v t="$t" -v s="$seconds" 'BEGIN {exit !(t < s)}'; do
  sleep 0.5
  now=$(ticks); nowMain=$(mainTicks); at=$(date +%s.%N)
  t=$(awk -v a="$start" -v b="$at" 'BEGIN {printf "%.1f", b - a}')
  span=$(awk -v a="$lastAt" -v b="$at" 'BEGIN {printf "%.3f", b - a}')
  core=$(awk -v d=$((now - last)) -v hz="$hz" -v s="$span" 'BEGIN {printf "%.2f", d / hz / s}')
  main=$(awk -v d=$((nowMain - lastMain)) -v hz="$hz" -v s="$span" 'BEGIN {printf "%.2f", d / hz / s}')
  lastAt=$at
  awk -v c="$main" 'BEGIN {exit !(c >= 0.1)}' && settledMain=$t
  lastMain=$nowMain
  awk -v c="$core" 'BEGIN {exit !(c >= 0.1)}' && settled=$t
  awk -v c="$core" -v b="$base" 'BEGIN {exit !(c >= b + 0.1)}' && settledOverBase=$t
  # The same over the mean of the last 2 s, so single timer ticks do not count as work.
  window=("${window[@]: -3}" "$core")
  awk -v b="$base" -v w="${window[*]}" 'BEGIN {n = split(w, c, " "); for (i = 1; i <= n; ++i) m += c[i] / n
    exit !(m >= b + 0.1)}' && settledSmoothed=$t
  [ -n "${VERBOSE:-}" ] && echo "t=$t span=$span cpu=$core main=$main rss=$(rss)"
  last=$now
done
[ "$(logged "$restored")" -gt 0 ] || { echo "the restore was not logged"; exit 1; }
threads >"$work/threads.1"
sampled=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", b - a}')
echo "busiest threads over the samples (core):"
awk -v hz="$hz" -v s="$sampled" 'NR == FNR {was[$1] = $2; next}
  {d = $2 - was[$1]; $1 = ""; $2 = ""; printf "%.2f%s\n", d / hz / s, $0}' "$work/threads.0" "$work/threads.1" \
  | sort -rn | head -${TOP_THREADS:-8} | sed 's/^/  /'
echo "cpu below 0.1 core for good: ${settled} s after the restore (${seconds} s: never)"
echo "cpu below the idle floor + 0.1 core for good: ${settledOverBase} s after the restore"
echo "main thread below 0.1 core for good: ${settledMain} s after the restore"
echo "2 s mean cpu below the idle floor + 0.1 core for good: ${settledSmoothed} s after the restore"
echo "rss after restore: $(rss) kB"

# Select the first row, then TAKE (Return); the log tells when the item is ON AIR.
xdotool mousemove 882 179 click 1; sleep 0.5
xdotool key Return
for _ in $(seq 100); do [ "$(logged 'STATE ON_AIR previous=0 current=1')" -gt 0 ] && break; sleep 0.1; done
[ "$(logged 'STATE ON_AIR previous=0 current=1')" -gt 0 ] || { echo "nothing went ON AIR"; exit 1; }
sleep 3
echo "rss with a clip ON AIR: $(rss) kB"
cat "$profile"/logs/kelmar-*.jsonl | grep -o 'OP result id=[0-9]* status=[A-Za-z]* elapsedMs=[0-9]*' | tail -1 \
  | sed 's/^/TAKE: /'
[ -z "${SHOT:-}" ] || gst-launch-1.0 -q ximagesrc display-name="$DISPLAY" num-buffers=1 ! videoconvert ! pngenc \
  ! filesink location="$SHOT" >/dev/null 2>&1
exit 0
