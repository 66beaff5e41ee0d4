#!/bin/bash
# Runs every libFuzzer target of a fuzz tree from its seed corpus, a few at a time, and prints what
# each did: executions, edges covered, corpus size, crashes.
#   tests/fuzz/run-fuzzers.sh <fuzz build folder> [seconds per target, 600] [targets at once, 4] [target...]
# Each target grows a working corpus of its own in <build>/fuzz-runs/<target>/corpus (the seeds in
# tests/fuzz/corpus/<target> are only read); crashes land beside it as crash-*, with the log.
set -u
build=${1:?usage: run-fuzzers.sh <fuzz build folder> [seconds] [at once] [target...]}
seconds=${2:-600}
parallel=${3:-4}
shift $(( $# < 3 ? $# : 3 ))
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for seeds in "$here"/corpus/*/; do
        targets+=("$(basename "$seeds")")
    done
fi

runs="$build/fuzz-runs"
# A home of their own: nothing of the user's is read or written.
export HOME="$runs/home" XDG_CONFIG_HOME="$runs/home/.config" XDG_DATA_HOME="$runs/home/.local/share"
export XDG_CACHE_HOME="$runs/home/.cache" XDG_STATE_HOME="$runs/home/.local/state" XDG_RUNTIME_DIR="$runs/run"
export TMPDIR="$runs/tmp" QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"

run_one() {
    local target=$1 out="$runs/$1"
    mkdir -p "$out/corpus"
    rm -f "$out"/crash-* "$out"/timeout-* "$out"/oom-*
    "$build/bin/$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$out/" \
        "$out/corpus" "$here/corpus/$target" >"$out/log.txt" 2>&1
    echo $? >"$out/status"
}

running=0
for target in "${targets[@]}"; do
    if [ ! -x "$build/bin/$target" ]; then
        echo "$target: not built (ninja -C $build fuzz)" >&2
        continue
    fi
    run_one "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$parallel" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait

printf '%-22s %12s %8s %8s %8s %s\n' target execs exec/s edges corpus crashes
for target in "${targets[@]}"; do
    out="$runs/$target"
    [ -f "$out/log.txt" ] || continue
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/log.txt" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/log.txt" | tail -1)
    last=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$out/log.txt" | tail -1)
    edges=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    corpus=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
    crashes=$(find "$out" -maxdepth 1 \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    printf '%-22s %12s %8s %8s %8s %s (exit %s)\n' "$target" "${execs:-?}" "${rate:-?}" "${edges:-?}" \
        "${corpus:-?}" "$crashes" "$(cat "$out/status")"
done
