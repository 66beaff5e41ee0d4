#!/bin/sh
# Runs one test with a HOME and XDG folders of its own, made fresh on every run, so a test never
# reads or writes the user's files and never finds what another suite left behind; and with a
# TMPDIR of its own, emptied and removed when the test ends, so a run leaves nothing in /tmp.
#   run-with-own-home.sh <folder> <program> [arguments...]
set -eu
folder=$1
shift
# A test that was killed (a timeout) could not remove its temporary folder: its next run does.
if [ -f "$folder.tmpdir" ]; then
  rm -rf "$(cat "$folder.tmpdir")"
fi
rm -rf "$folder"
mkdir -p "$folder/.config" "$folder/.local/share" "$folder/.local/state" "$folder/.cache" "$folder/runtime"
chmod 0700 "$folder/runtime"
# Below the system's temporary folder, not the build tree: the sockets tests make in it (a
# private PipeWire, PulseAudio) must fit the 108 bytes of a socket path.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-test.XXXXXX")
printf '%s\n' "$tmp" >"$folder.tmpdir"
HOME=$folder
XDG_CONFIG_HOME=$folder/.config
XDG_DATA_HOME=$folder/.local/share
XDG_STATE_HOME=$folder/.local/state
XDG_CACHE_HOME=$folder/.cache
XDG_RUNTIME_DIR=$folder/runtime
TMPDIR=$tmp
export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR TMPDIR
status=0
"$@" || status=$?
rm -rf "$tmp" "$folder.tmpdir"
# A test that died of a signal dies of it here too, so CTest reports the signal.
if [ "$status" -gt 128 ]; then
  ulimit -c 0
  kill -s "$(kill -l "$status")" $$
fi
exit "$status"
