#!/usr/bin/env bash
# A benchmark run with WRAP (heaptrack ...) measures and stops the controller its wrapper started,
# even when another benchmark's controller runs in the same session and the wrapper is slow to
# start its own. Stand-ins named kelmar take the controllers' places.
# Usage: check_benchmarkwrap.sh
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-wrap.XXXXXX")
. "$(dirname "$0")/../../support/controllerunderxvfb.sh"
mkdir -p "$work/bin"
ln -s "$(command -v sleep)" "$work/bin/kelmar"

# Another benchmark's controller, started first.
"$work/bin/kelmar" 60 &
other=$!
stopAtExit "$other"
for _ in $(seq 100); do [ "$(cat "/proc/$other/comm" 2>/dev/null)" = kelmar ] && break; sleep 0.05; done

# A wrapper that, like heaptrack, takes a while before it starts the controller under a shell of its own.
cat >"$work/wrapper" <<EOF
sleep 0.5
bash -c '"$work/bin/kelmar" 60 & wait'
EOF
bash "$work/wrapper" &
launched=$!
WRAP=wrapper

kelmar=$(waitForWrappedController) || { echo "no controller found under the wrapper"; exit 1; }
[ "$kelmar" != "$other" ] || { echo "took the other benchmark's controller ($other) for the wrapped one"; exit 1; }
[ "$(cat "/proc/$kelmar/comm")" = kelmar ] || { echo "process $kelmar is not a controller"; exit 1; }
parent=$(ps -o ppid= -p "$kelmar" | tr -d ' ')
grandparent=$(ps -o ppid= -p "$parent" | tr -d ' ')
[ "$grandparent" = "$launched" ] || { echo "process $kelmar was not started by the wrapper ($launched)"; exit 1; }
echo "found the wrapped controller $kelmar beside another one ($other)"
