#!/usr/bin/env bash
# A clean build of this tree into a scratch folder, and where its time went.
#
#   scripts/build-stats.sh [-j N] [-o DIR] [--keep] [-- extra cmake arguments]
#
# Prints wall time, user+system CPU seconds of the build (CPU seconds are the figure to compare on a
# shared machine; wall time moves with the load), CPU seconds per 1,000 source lines, the time per
# kind of step (autogen: the moc and rcc runs of AUTOMOC and AUTORCC), and the 15 slowest
# translation units and links from .ninja_log. Set CCACHE_DISABLE=1 to measure a machine without a
# compiler cache; pin cores with taskset to measure a small machine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=2
out=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    -o) out=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --) shift; break ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

if [ -z "$out" ]; then
  out=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-build-stats.XXXXXX")
  [ $keep -eq 1 ] || trap 'rm -rf "$out"' EXIT
else
  rm -rf "$out"
  mkdir -p "$out"
fi

cmake -S "$here" -B "$out" -G Ninja "$@" >"$out/configure.log" 2>&1 \
  || { cat "$out/configure.log" >&2; exit 1; }

# GNU time measures the build and every process under it.
/usr/bin/time -f '%e %U %S' -o "$out/time.txt" \
  cmake --build "$out" -j "$jobs" >"$out/build.log" 2>&1 \
  || { tail -n 40 "$out/build.log" >&2; exit 1; }
read -r wall user sys <"$out/time.txt"

lines=$(cd "$here" && find apps platform tests \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 \
  | xargs -0 cat | wc -l)
warnings=$(grep -c 'warning:' "$out/build.log" || true)

cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }')
cache="as configured"
[ -n "${CCACHE_DISABLE:-}" ] && cache=off
echo "jobs $jobs, compiler cache $cache"
echo "wall $wall s"
echo "cpu  $cpu s (user $user s, system $sys s)"
awk -v c="$cpu" -v l="$lines" 'BEGIN { printf "source lines %d, cpu per 1,000 lines %.2f s\n", l, c * 1000 / l }'
echo "warnings $warnings"
echo

log="$out/.ninja_log"
# A step with several outputs has a row per output (autogen: four), all with its start, end and
# command hash; each step counts once.
once='{ key = $1 " " $2 " " $5; if (key in seen) next; seen[key] = 1 }'
summary() {
  awk -v kind="$1" '
    /^#/ { next }
    '"$once"'
    { ms = $2 - $1; o = $4
      if (o ~ /\.(o|obj)$/ || o ~ /\.(gch|pch)$/) k = "unit"
      else if (o ~ /(^|\/)(bin|tools)\/[^\/]+$/ || o ~ /\.so$/) k = "link"
      else k = ""
      if (k == kind) printf "%8.1f s  %s\n", ms / 1000, o }' "$log" | sort -rn | awk 'NR <= 15'
}
{
  awk '
    /^#/ { next }
    '"$once"'
    { ms = $2 - $1; o = $4
      if (o ~ /\.(o|obj)$/) k = "compile"
      else if (o ~ /\.(gch|pch)$/) k = "pch"
      else if (o ~ /\.a$/) k = "archive"
      else if (o ~ /(^|\/)(bin|tools)\/[^\/]+$/ || o ~ /\.so$/) k = "link"
      else if (o ~ /_autogen\//) k = "autogen"
      else k = "other"
      total[k] += ms; count[k]++ }
    END {
      n = split("compile pch link archive autogen other", ks, " ")
      for (i = 1; i <= n; i++) if (count[ks[i]]) printf "  %-8s %4d steps %8.1f s\n", ks[i], count[ks[i]], total[ks[i]] / 1000
    }' "$log"
  echo
  echo "15 slowest translation units:"
  summary unit
  echo
  echo "15 slowest links:"
  summary link
} | sed '1i\
step time by kind (sum of steps, wall seconds each):'
[ $keep -eq 1 ] && echo "build kept in $out"
exit 0
