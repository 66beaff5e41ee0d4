#!/usr/bin/env bash
# Stress tool, not a test: builds and runs stress_pdfonair (the built controller, two PDF documents
# taken ON AIR in turn with Add Files opened right after each TAKE, CPU hogs on every core) with a
# private HOME, and prints how many rounds the controller lived through.
# Usage: stress_pdfonair.sh <build folder> [rounds, 200] [hogs, one per core]
set -euo pipefail
build=$(realpath "$1"); rounds=${2:-200}; hogs=${3:-$(nproc)}
cmake --build "$build" --target stress_pdfonair kelmar >/dev/null
work=$(mktemp -d /tmp/kelmar-pdfstress.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run"; chmod 700 "$work/run"
env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work" \
  KELMAR_STRESS_ROUNDS="$rounds" KELMAR_STRESS_HOGS="$hogs" QTEST_FUNCTION_TIMEOUT=86400000 \
  "$build/tests/bin/stress_pdfonair" -maxwarnings 0 2>&1 | grep -E '^(rounds:|PASS|FAIL|   Loc|Totals|Received signal)'
