#!/usr/bin/env bash
# The show soak as a user runs it, briefly: a few TAKEs on small clips. It must end with its summary,
# the controller silent on its own output and the sink heard, and leave the user's HOME and XDG
# folders as they were, here empty folders of their own.
# Usage: check_benchmarkhome.sh <build folder>
set -euo pipefail
build=$1
user=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-user.XXXXXX")
trap 'rm -rf "$user"' EXIT
for folder in home config cache data state; do mkdir -p "$user/$folder"; done
status=0
env HOME="$user/home" XDG_CONFIG_HOME="$user/config" XDG_CACHE_HOME="$user/cache" XDG_DATA_HOME="$user/data" \
  XDG_STATE_HOME="$user/state" CLIP=320x240 VERBOSE=0 \
  bash "$(dirname "$0")/bench_show.sh" "$build" 0.1 2 >"$user/out" 2>&1 || status=$?
if [ "$status" -ne 0 ] || ! grep -q -- '--- summary' "$user/out"; then
  echo "the show soak failed (exit $status):"; tail -20 "$user/out"; exit 1
fi
# The controller says nothing on its own output when its folders are set up as it asks (a runtime
# folder only its owner may enter, for one).
grep -q 'controller stderr lines: 0$' "$user/out" \
  || { echo "the controller wrote to its output in the show soak:"; sed -n '/stderr lines/,$p' "$user/out"; exit 1; }
# It heard the sink for the whole run and counted the device's underflows.
heard=$(sed -n 's/^sound: \([0-9.]*\) s heard.*/\1/p' "$user/out")
awk -v s="${heard:-0}" 'BEGIN {exit !(s >= 3)}' && grep -q '^program sound device underflows: [0-9]*$' "$user/out" \
  || { echo "the show soak did not hear its sink:"; sed -n '/^--- summary/,$p' "$user/out"; exit 1; }
left=$(cd "$user" && find home config cache data state -mindepth 1 | sort)
[ -z "$left" ] || { echo "the show soak wrote in the user's folders:"; echo "$left"; exit 1; }
echo "the show soak ran and kept to its own folders"
