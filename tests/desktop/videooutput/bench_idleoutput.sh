#!/usr/bin/env bash
# Benchmark, not a test: the built controller's CPU with nothing ON AIR, in all and by thread
# (threads of one kind summed), and what the program output drew meanwhile (its PROGRAM_FPS log).
# Runs under its own Xvfb with a private HOME, XDG folders and no sound server.
# Usage: bench_idleoutput.sh <build folder> [seconds to sample, 60] [display, a free one]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 <build folder> [seconds to sample, 60] [display, a free one]" >&2; exit 2; }
build=$(realpath "$1"); seconds=${2:-60}; display=${3:-}
work=$(mktemp -d /tmp/kelmar-idleoutput.XXXXXX)
home=$work/home
mkdir -p "$home/.config" "$home/.cache" "$home/.local/share"
. "$(dirname "$0")/../../support/controllerunderxvfb.sh"
useOwnHome "$home"
startControllerUnderXvfb "$build" "$display" "$home"
hz=$(getconf CLK_TCK)
# Each thread's utime+stime, "tid ticks name" a line.
perThread() {
  for t in /proc/"$kelmar"/task/*; do
    echo "${t##*/} $(sed 's/.*) //' "$t/stat" | awk '{print $12 + $13}') $(cat "$t/comm")"
  done 2>/dev/null
}
sleep 15 # the start-up's own work settles
perThread >"$work/threads.0"; start=$(date +%s.%N)
sleep "$seconds"
perThread >"$work/threads.1"; end=$(date +%s.%N)
result=$(awk -v hz="$hz" -v s="$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')" '
  NR == FNR {was[$1] = $2; next}
  {d = $2 - was[$1]; all += d; name = $3; sub(/-[0-9]+$/, "", name); kind[name] += d; count[name]++}
  END {printf "idle cpu: %.3f core over %.0f s\n", all / hz / s, s
       for (k in kind) printf "  %.3f %s (%d threads)\n", kind[k] / hz / s, k, count[k]}' \
  "$work/threads.0" "$work/threads.1")
echo "$result" | head -1
echo "$result" | tail -n +2 | sort -rn | head -"${TOP_THREADS:-10}"
echo "rss: $(awk '/VmRSS/ {print $2}' "/proc/$kelmar/status") kB"
cat "$home"/.local/share/*/logs/kelmar-*.jsonl 2>/dev/null | grep -o 'PROGRAM_FPS[^"]*' | tail -1
exit 0
