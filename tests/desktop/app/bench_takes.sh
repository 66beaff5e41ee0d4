#!/usr/bin/env bash
# Benchmark, not a test: TAKEs in the built controller on a show of N items (written by
# bench_largeshow, restored through File > Restore Previous Session). Each round selects the next
# row, waits for its CUE to be ready, TAKEs it (Return) and waits for it to be ON AIR; then it
# notes the TAKE operation's main-thread time from the log and, once the outgoing deck's threads
# have gone, the RSS (the median of five readings over a second) and the anonymous memory outside
# the blocks of 256 KiB+ mapped on their own, which frames in flight fill and empty.
# Prints the TAKE times (p50/p95/max), the RSS after the first and the last TAKE and the medians of
# the first and the last five, and those of the anonymous memory outside the frame-sized blocks;
# then the same from the middle to the end, where only what each TAKE keeps still grows.
# Usage: bench_takes.sh <build folder> <items> [takes, 48] [display, :58]
# START=pause keeps the items' own Start Mode (the show is written with "play");
# LOAD=1 runs one nice-10 CPU hog per core meanwhile; VERBOSE=1 prints every round; KEEP=folder
# keeps the run's files (the controller's log among them); SLOW=N waits N times as long for each
# step (under WRAP=heaptrack, say).
set -euo pipefail
build=$(realpath "$1"); items=$2; takes=${3:-48}; display=${4:-:58}
work=$(mktemp -d /tmp/kelmar-takes.XXXXXX)
home=$work/home
profile=$home/.local/share/KELMAR3-Dev
[ "$(cat "$build/bin/kelmar-distribution.txt" 2>/dev/null)" = KELMAR3 ] && profile=$home/.local/share/KELMAR3
mkdir -p "$home/.config" "$home/.cache" "$profile"
. "$(dirname "$0")/../../support/controllerunderxvfb.sh"
keepWork=${KEEP:-}
useOwnHome "$home"
[ -x "$build/tests/bin/bench_largeshow" ] || cmake --build "$build" --target bench_largeshow >/dev/null
session=$profile/previous-session.json
"$build/tests/bin/bench_largeshow" "$session" "$work/media" "$items" 20 >/dev/null
[ "${START:-play}" = play ] && sed -i 's/"startMode": *"pause"/"startMode":"play"/g' "$session"

hogs=()
stopHogs() { for h in "${hogs[@]}"; do kill "$h" 2>/dev/null || true; done; }
trap 'stopHogs; cleanup' EXIT
startControllerUnderXvfb "$build" "$display" "$home"

rss() { awk '/VmRSS/ {print $2}' "/proc/$kelmar/status"; }
threadCount() { ls "/proc/$kelmar/task" | wc -l; }
logged() { cat "$profile"/logs/kelmar-*.jsonl 2>/dev/null | grep -c -F "$1" || true; }
waitLogged() { # text, count, tenths of a second
  for _ in $(seq $(($3 * ${SLOW:-1}))); do [ "$(logged "$1")" -ge "$2" ] && return 0; sleep 0.1; done
  return 1
}
# The main thread's time of the latest TAKE operation (its request and result share an id).
lastTakeMs() {
  local log id
  log=$(cat "$profile"/logs/kelmar-*.jsonl)
  id=$(grep -o 'OP request id=[0-9]* action=TakeSelectedOnAir' <<<"$log" | tail -1 | grep -o 'id=[0-9]*')
  grep -o "OP result $id status=[A-Za-z]* elapsedMs=[0-9]*" <<<"$log" | grep -o '[0-9]*$'
}
percentile() { sort -n | awk -v p="$1" '{v[NR] = $1} END {i = int(p * NR + 0.999); if (i < 1) i = 1; print v[i]}'; }

sleep 5 # the start-up's own work settles before the restore
restorePreviousSessionUntil "$profile" "Restored 1 playlist(s) and $items item(s)" \
  || { echo "the restore was not logged"; exit 1; }
# The list lays itself out; the main thread settles before the first round.
sleep $(((items >= 5000 ? 15 : 3) * ${SLOW:-1}))
if [ -n "${LOAD:-}" ]; then
  for _ in $(seq "$(nproc)"); do nice -n 10 sh -c 'while :; do :; done' & hogs+=($!); done
  echo "load: ${#hogs[@]} nice-10 CPU hogs"
fi
echo "rss before the first TAKE: $(rss) kB"

times=(); rsses=(); heaps=(); firstRss=; lastRss=; row=1; step=1
for round in $(seq "$takes"); do
  before=$(threadCount)
  # Down the list, and back up from its end.
  if [ "$round" = 1 ]; then
    xdotool mousemove 882 179 click 1
  else
    [ $((row + step)) -gt "$items" ] || [ $((row + step)) -lt 1 ] && step=$((-step))
    row=$((row + step))
    xdotool key "$([ "$step" = 1 ] && echo Down || echo Up)"
  fi
  # The selected row's CUE is ready, then its TAKE puts it ON AIR.
  waitLogged 'cueState=3' "$round" 100 || { echo "round $round: the CUE never became ready"; exit 1; }
  onAir=$(logged 'STATE ON_AIR')
  xdotool key Return
  waitLogged 'STATE ON_AIR' $((onAir + 1)) 100 || { echo "round $round: nothing went ON AIR"; exit 1; }
  # The outgoing deck has gone (its threads with it) before the RSS is read: read while both decks
  # live, or one has gone and the other not grown yet, it swings by tens of MB.
  for _ in $(seq 50); do [ "$(threadCount)" -le "$before" ] && break; sleep 0.1; done
  sleep 0.5
  # Frames in flight still move it by ten MB or so from one reading to the next: the median of
  # five over a second, and the anonymous memory outside frame-sized blocks beside it.
  now=$(for _ in 1 2 3 4 5; do rss; sleep 0.2; done | percentile 0.5)
  heap=$(anonymousSplit | grep -o 'heap=[0-9]*' | cut -d= -f2)
  ms=$(lastTakeMs)
  times+=("$ms"); rsses+=("$now"); heaps+=("$heap"); [ -z "$firstRss" ] && firstRss=$now; lastRss=$now
  [ -n "${VERBOSE:-}" ] && echo "take $round: ${ms} ms, rss $now kB, heaps and stacks $heap kB"
done
stopHogs
printf '%s\n' "${times[@]}" >"$work/times"
echo "TAKE main-thread time over $takes TAKEs at $items items: p50=$(percentile 0.5 <"$work/times") ms" \
  "p95=$(percentile 0.95 <"$work/times") ms max=$(percentile 1 <"$work/times") ms"
echo "rss after the first TAKE: $firstRss kB, after the last: $lastRss kB ($(((lastRss - firstRss) / 1024)) MB more)"
# Single readings still vary by ten MB or so from TAKE to TAKE: the medians of five say more.
if [ "$takes" -ge 10 ]; then
  head5=$(printf '%s\n' "${rsses[@]:0:5}" | percentile 0.5); tail5=$(printf '%s\n' "${rsses[@]: -5}" | percentile 0.5)
  echo "rss median of the first five TAKEs: $head5 kB, of the last five: $tail5 kB ($(((tail5 - head5) / 1024)) MB more)"
  head5=$(printf '%s\n' "${heaps[@]:0:5}" | percentile 0.5); tail5=$(printf '%s\n' "${heaps[@]: -5}" | percentile 0.5)
  echo "anonymous memory outside blocks of 256 KiB+ (heaps, stacks), median of the first five TAKEs: $head5 kB," \
    "of the last five: $tail5 kB ($(((tail5 - head5) / 1024)) MB more)"
  # The heaps fill to their working set over the first TAKEs and stay there (the C library's
  # heaps, the GL driver's caches); what each TAKE keeps grows through the second half as well.
  half=$((takes / 2 - 2))
  midRss=$(printf '%s\n' "${rsses[@]:half:5}" | percentile 0.5); endRss=$(printf '%s\n' "${rsses[@]: -5}" | percentile 0.5)
  midHeap=$(printf '%s\n' "${heaps[@]:half:5}" | percentile 0.5)
  echo "second half: rss median of the five TAKEs from $((half + 1)): $midRss kB, of the last five: $endRss kB" \
    "($(((endRss - midRss) / 1024)) MB more); heaps and stacks: $midHeap kB, then $tail5 kB" \
    "($(((tail5 - midHeap) / 1024)) MB more)"
fi
