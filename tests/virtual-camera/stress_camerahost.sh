#!/usr/bin/env bash
# Stress tool, not a test: the built virtual camera host serves a private PipeWire (with its session
# manager on a bus of its own) while applications connect to the camera and go, one after another,
# each reading a few pictures with pipewiresrc; CPU hogs at nice 10 keep every core busy. Prints
# how many consumers got their pictures, whether the host lived through all of them, and the load.
# Usage: stress_camerahost.sh <build folder> [consumers, 200] [hogs, one per core]
set -uo pipefail
build=$(realpath "$1"); rounds=${2:-200}; hogs=${3:-$(nproc)}
work=$(mktemp -d /tmp/kelmar-camerastress.XXXXXX)
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/home/.config
export XDG_STATE_HOME=$work/home/.local/state XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

pipewire >"$work/pipewire.log" 2>&1 & pids+=($!)
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
dbus-daemon --session --nofork --print-address >"$work/bus" 2>/dev/null & pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.1; done
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus") wireplumber >"$work/wireplumber.log" 2>&1 & pids+=($!)
for _ in $(seq "$hogs"); do nice -n 10 sh -c 'while :; do :; done' & pids+=($!); done

"$build/bin/kelmar-virtual-camera-host" --library "$build/bin/kelmar-virtual-camera.so" \
  >"$work/host.out" 2>"$work/host.err" & host=$!; pids+=($host)
for _ in $(seq 300); do grep -q '^camera ' "$work/host.out" && break; sleep 0.1; done
grep -q '^camera KELMAR' "$work/host.out" || { echo "the host never served the camera"; cat "$work/host.err"; exit 1; }

start=$(date +%s)
received=0; died=0
for round in $(seq "$rounds"); do
  timeout 30 gst-launch-1.0 -q pipewiresrc target-object=KELMAR num-buffers=5 \
    ! video/x-raw,format=NV12,width=1920,height=1080 ! fakesink >/dev/null 2>&1 && received=$((received + 1))
  if ! kill -0 "$host" 2>/dev/null; then
    wait "$host"; echo "the host ended at consumer $round: status $?"; died=1; break
  fi
done
echo "consumers: $round of $rounds connected, $received got their pictures; host $( [ $died = 0 ] && echo alive || echo ended )"
echo "time: $(( $(date +%s) - start )) s; $hogs CPU hogs; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
grep -i 'critical\|error' "$work/host.err" | head -5
exit $died
