#!/usr/bin/env bash
# Benchmark, not a test: a show soak. The built controller plays a playlist of generated clips with
# sound (a moving picture and a tone each, the sound into a private PulseAudio null sink) and TAKEs
# the next item every N seconds for the whole run. Every 10 s it prints the controller's RSS, its
# anonymous memory in frame-sized blocks and in the rest (heaps, stacks), its CPU (cores over the
# time the sample really took), its threads, the TAKEs so far and the warnings and errors logged so
# far; at the end the RSS growth from minute 5 (a sixth of a shorter run) to the end (point to
# point, between the lowest samples of a minute, as a trend, and between the medians of a minute's
# RSS read twice a second and of the two parts), the CPU and thread range, the warnings counted
# by text, the PROGRAM sound device's underflows and the gaps in what the sink played (heard from
# its monitor as it plays). Runs under its own Xvfb with a private
# HOME and XDG folders. WRAP prefixes the controller's command (heaptrack ...); CLIP sets
# the clips' size (default 1920x1080); VERBOSE=0 prints only the summary.
# Usage: bench_show.sh <build folder> [minutes, 30] [seconds between TAKEs, 10] [display, a free one]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 <build folder> [minutes, 30] [seconds between TAKEs, 10] [display]" >&2; exit 2; }
build=$(realpath "$1"); minutes=${2:-30}; interval=${3:-10}; display=${4:-}
clipSize=${CLIP:-1920x1080}
awk -v m="$minutes" -v i="$interval" 'BEGIN {exit !(m > 0 && i >= 2)}' \
  || { echo "$0: minutes must be above 0 and the TAKE interval at least 2 s" >&2; exit 2; }
work=$(mktemp -d /tmp/kelmar-show.XXXXXX)
home=$work/home
profile=$home/.local/share/KELMAR3-Dev
[ "$(cat "$build/bin/kelmar-distribution.txt" 2>/dev/null)" = KELMAR3 ] && profile=$home/.local/share/KELMAR3
mkdir -p "$home/.config" "$home/.cache" "$profile" "$work/media"
. "$(dirname "$0")/../../support/controllerunderxvfb.sh"
keepWork=${KEEP:-}
useOwnHome "$home"
requireTools gst-launch-1.0 pulseaudio pactl parec xdotool Xvfb
gst-inspect-1.0 x264enc >/dev/null 2>&1 || cannotRun "the x264enc GStreamer element is not installed"
gst-inspect-1.0 avenc_aac >/dev/null 2>&1 || cannotRun "the avenc_aac GStreamer element is not installed"

runSeconds=$(awk -v m="$minutes" 'BEGIN {printf "%d", m * 60}')
takes=$((runSeconds / interval + 1))
# Each clip outlasts two TAKE intervals, so the one ON AIR is still playing when the next comes.
clipSeconds=$((interval * 2 + 5))
patterns=(ball smpte circular pinwheel)
tones=(440 550 660 330)
clips=()
for i in 0 1 2 3; do
  clip=$work/media/clip-$i.mp4
  gst-launch-1.0 -q videotestsrc pattern="${patterns[$i]}" num-buffers=$((clipSeconds * 25)) \
    ! "video/x-raw,format=I420,width=${clipSize%x*},height=${clipSize#*x},framerate=25/1" \
    ! x264enc speed-preset=veryfast bitrate=6000 key-int-max=50 ! h264parse ! queue ! mp4mux name=mux \
    ! filesink location="$clip" \
    audiotestsrc freq="${tones[$i]}" volume=0.3 num-buffers=$((clipSeconds * 48000 / 1024)) samplesperbuffer=1024 \
    ! audio/x-raw,rate=48000,channels=2 ! avenc_aac ! queue ! mux. >/dev/null 2>&1 \
    || cannotRun "could not generate the clip $clip"
  clips+=("$clip")
done
[ -x "$build/tests/bin/bench_largeshow" ] || cmake --build "$build" --target bench_largeshow >/dev/null
[ -x "$build/tests/bin/bench_soundgaps" ] || cmake --build "$build" --target bench_soundgaps >/dev/null
# One item per TAKE and a few more, so the run never reaches the end of the playlist.
"$build/tests/bin/bench_largeshow" "$profile/previous-session.json" "$work/media" $((takes + 5)) 4 "${clips[@]}" >/dev/null
sed -i 's/"startMode": "pause"/"startMode": "play"/' "$profile/previous-session.json"

# The controller's sound goes to a null sink of a PulseAudio server of the benchmark's own.
pulse=$work/pulse
mkdir -p "$pulse/run" && chmod 700 "$pulse/run"
env -i PATH="$PATH" HOME="$pulse" XDG_RUNTIME_DIR="$pulse/run" pulseaudio --daemonize=no --exit-idle-time=-1 -n \
  --disallow-exit --use-pid-file=no --log-target=stderr \
  --load="module-null-sink sink_name=kelmar_show rate=48000 channels=2" \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$pulse/native" >"$work/pulse.log" 2>&1 &
stopAtExit $!
for _ in $(seq 200); do pactl -s "unix:$pulse/native" info >/dev/null 2>&1 && break; sleep 0.1; done
pactl -s "unix:$pulse/native" info >/dev/null 2>&1 || cannotRun "the PulseAudio server did not start: $(tail -3 "$work/pulse.log")"
EXTRAENV="${EXTRAENV:-} PULSE_SERVER=unix:$pulse/native"
# The sound device's underflows, each on its own line: the log folds repeats and names no element.
# Every category at warnings, as the controller logs them when GST_DEBUG is not set.
gstLog=
case "$EXTRAENV" in
  *GST_DEBUG*) ;;
  *) gstLog=$work/gst.log; EXTRAENV="$EXTRAENV GST_DEBUG=2 GST_DEBUG_FILE=$gstLog GST_DEBUG_NO_COLOR=1" ;;
esac

startControllerUnderXvfb "$build" "$display" "$home"
logs() { cat "$profile"/logs/kelmar-*.jsonl 2>/dev/null || true; }
logged() { logs | grep -c -F "$1" || true; }
onAirs() { logged 'STATE ON_AIR previous='; }
warnings() { logs | grep -c -E '"level":"(WARN|ERROR)"' || true; }
hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$kelmar/stat"; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$kelmar/status"; }
threadCount() { ls "/proc/$kelmar/task" | wc -l; }
alive() { kill -0 "$kelmar" 2>/dev/null; }

sleep 5
# File > Restore Previous Session, then the first playlist row's screen place in the placed window.
restorePreviousSessionUntil "$profile" 'Restored 1 playlist(s)' || cannotRun "the show was not restored"
sleep 2
# What the sink plays, heard as it comes from before the first TAKE: gaps of 2 ms or more between
# the first and the last sound.
mkfifo "$work/monitor"
"$build/tests/bin/bench_soundgaps" 2 <"$work/monitor" >"$work/gaps" &
gapReader=$!
parec -s "unix:$pulse/native" -d kelmar_show.monitor --format=float32le --rate=48000 --channels=2 --raw \
  >"$work/monitor" &
recorder=$!
stopAtExit "$recorder"
xdotool mousemove 882 179 click 1; sleep 1
xdotool key Return

start=$(date +%s.%N)
nextTake=$interval; nextSample=10; failedTakes=0; lastTakeCount=0
lastTicks=$(ticks); lastAt=$start
samples=$work/samples
readings=$work/readings
: >"$samples"; : >"$readings"
echo "show soak: ${minutes} min, a TAKE every ${interval} s, clips ${clipSize} with sound, controller $kelmar on $DISPLAY"
while :; do
  now=$(date +%s.%N); t=$(awk -v a="$start" -v b="$now" 'BEGIN {printf "%.1f", b - a}')
  alive || controllerEnded "at t=$t s"
  echo "t=$t rss=$(rss)" >>"$readings"
  if awk -v t="$t" -v n="$nextSample" 'BEGIN {exit !(t >= n)}'; then
    nowTicks=$(ticks)
    cpu=$(awk -v d=$((nowTicks - lastTicks)) -v hz="$hz" -v a="$lastAt" -v b="$now" 'BEGIN {printf "%.2f", d / hz / (b - a)}')
    lastTicks=$nowTicks; lastAt=$now
    line="t=$t rss=$(rss) $(anonymousSplit) cpu=$cpu threads=$(threadCount) takes=$(onAirs) warnings=$(warnings) stderr=$(wc -l <"$work/stdout")"
    echo "$line" >>"$samples"
    [ "${VERBOSE:-1}" = 0 ] || echo "$line"
    nextSample=$((nextSample + 10))
  fi
  awk -v t="$t" -v s="$runSeconds" 'BEGIN {exit !(t >= s)}' && break
  if awk -v t="$t" -v n="$nextTake" 'BEGIN {exit !(t >= n)}'; then
    # The next item, then TAKE; a TAKE that does not show ON AIR within the interval counts as failed.
    count=$(onAirs)
    [ "$count" -gt "$lastTakeCount" ] || failedTakes=$((failedTakes + 1))
    lastTakeCount=$count
    xdotool key Down; sleep 0.3; xdotool key Return
    nextTake=$((nextTake + interval))
  fi
  sleep 0.5
done

# Growth from minute 5 (a sixth of a shorter run) to the last sample. Decks built and torn down at
# every TAKE swing the RSS by a hundred MB within each minute, and the frames in flight (blocks of
# 256 KiB+ mapped on their own, which the C library gives back when they are freed) by tens of MB
# from one reading to the next as the queues fill and drain, more so on a busy machine. So beside
# the two samples the summary gives the lowest RSS of the minute from there against that of the
# last minute, the straight line through every sample from there, and the settled figures: the
# median of the minute's RSS read twice a second (some 120 readings, which the swings do not
# move), and the medians of the two parts of the anonymous memory read every 10 s, the heaps and
# stacks, where memory that stays shows, and the frame-sized blocks, which come and go.
from=$(awk -v s="$runSeconds" 'BEGIN {f = 300; if (s < 1800) f = s / 6; printf "%d", f}')
summary=$(awk -v from="$from" -v end="$runSeconds" '
  {for (i = 1; i <= NF; ++i) {split($i, kv, "="); v[kv[1]] = kv[2]}
   n++; cpu += v["cpu"]; if (v["cpu"] > cpuMax) cpuMax = v["cpu"]
   if (thMin == "" || v["threads"] < thMin) thMin = v["threads"]; if (v["threads"] > thMax) thMax = v["threads"]
   if (rssMax == "" || v["rss"] > rssMax) rssMax = v["rss"]
   if (v["t"] < from) next
   if (!seen) {seen = 1; rss0 = v["rss"]; t0 = v["t"]}
   rss1 = v["rss"]; t1 = v["t"]
   if (v["t"] < from + 60 && (low0 == "" || v["rss"] < low0)) low0 = v["rss"]
   if (v["t"] >= end - 60 && (low1 == "" || v["rss"] < low1)) low1 = v["rss"]
   m++; st += v["t"]; sr += v["rss"]; stt += v["t"] * v["t"]; str += v["t"] * v["rss"]}
  END {printf "rss at t=%s s: %d kB, at t=%s s: %d kB, growth %d kB (%.2f MB), peak %d kB\n", t0, rss0, t1, rss1,
         rss1 - rss0, (rss1 - rss0) / 1024, rssMax
       printf "lowest rss of the minute from t=%d s: %d kB, of the last minute: %d kB, growth %.2f MB\n", from, low0,
         low1, (low1 - low0) / 1024
       slope = (m * stt - st * st) > 0 ? (m * str - st * sr) / (m * stt - st * st) : 0
       printf "rss trend from t=%d s: %.2f MB a minute, %.2f MB over the %d samples\n", from, slope * 60 / 1024,
         slope * (t1 - t0) / 1024, m
       printf "cpu: mean %.2f core, highest 10 s sample %.2f core\n", cpu / n, cpuMax
       printf "threads: %d to %d\n", thMin, thMax}' "$samples")
# The median of a minute's readings of a field against that of the last minute.
medianGrowth() { # field, file, what it is
  awk -v from="$from" -v end="$runSeconds" -v field="$1" -v what="$3" '
    function median(a, n,   i, j, x) {
      for (i = 2; i <= n; ++i) {x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; --j) a[j + 1] = a[j]; a[j + 1] = x}
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2}
    {for (i = 1; i <= NF; ++i) {split($i, kv, "="); v[kv[1]] = kv[2]}
     if (v["t"] >= from && v["t"] < from + 60) first[++n0] = v[field]
     if (v["t"] >= end - 60) last[++n1] = v[field]}
    END {if (!n0 || !n1) {printf "%s: too few readings for a minute'"'"'s median\n", what; exit}
         m0 = median(first, n0); m1 = median(last, n1)
         printf "%s, median of the minute from t=%d s: %d kB (%d readings), of the last minute: %d kB (%d), growth %.2f MB\n", what, from, m0, n0, m1, n1, (m1 - m0) / 1024}' "$2"
}
settledSummary=$(medianGrowth rss "$readings" "rss read twice a second (settled)"
  medianGrowth heap "$samples" "anonymous memory outside blocks of 256 KiB+ (heaps, stacks)"
  medianGrowth blocks "$samples" "blocks of 256 KiB+ mapped on their own (frames in flight)")
# The gap reader prints its summary once the recording ends.
stopProcess "$recorder"
wait "$gapReader" || true
echo "--- summary after ${minutes} min"
echo "$summary"
echo "$settledSummary"
echo "TAKEs shown ON AIR: $(onAirs) of $((runSeconds / interval + 1)) asked, ${failedTakes} not shown within ${interval} s"
echo "log warnings and errors: $(warnings); controller stderr lines: $(wc -l <"$work/stdout")"
if [ -n "$gstLog" ]; then
  echo "program sound device underflows: $(grep -c 'program-audio-output> Got underflow' "$gstLog" || true)"
fi
echo "$(tail -1 "$work/gaps" 2>/dev/null)"
grep '^gap at' "$work/gaps" | sort -t: -k2 -rn | head -5 | sed 's/^/  /' || true
echo "most frequent log warnings and errors (numbers as #):"
# A run that logged none is no failure.
logs | { grep -E '"level":"(WARN|ERROR)"' || true; } \
  | sed -E 's/.*"message":"(([^"\\]|\\.)*)".*/\1/; s/[0-9]+/#/g' \
  | sort | uniq -c | sort -rn | head -"${TOP_WARNINGS:-10}" | sed 's/^/  /'
if [ -s "$work/stdout" ]; then
  echo "the controller's own output (the first 20 lines):"
  head -20 "$work/stdout" | sed 's/^/  /'
fi
exit 0
