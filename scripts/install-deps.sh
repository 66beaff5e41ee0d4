#!/usr/bin/env bash
# Installs the Debian packages of the named lists of debian-packages.txt (run, build, test; all
# three when none is named) that are missing. Needs root or sudo.
#   install-deps.sh [run] [build] [test]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$@")
[ ${#lists[@]} -eq 0 ] && lists=(run build test)
for list in "${lists[@]}"; do
  case $list in
    run|build|test) ;;
    *) echo "install-deps.sh: no list \"$list\" (run, build, test)" >&2; exit 2 ;;
  esac
done
# The names of the chosen lists: a "[name]" line starts a list, '#' a comment.
mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$here/debian-packages.txt" | awk -v chosen=" ${lists[*]} " '
  /^\[[a-z]+\]$/ { list = substr($0, 2, length($0) - 2); next }
  $0 != "" && index(chosen, " " list " ") { print }')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Root or sudo is needed to install: ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
