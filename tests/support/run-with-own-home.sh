#!/bin/sh
# Runs one test with a HOME and XDG folders of its own, made fresh on every run, so a test never
# reads or writes the user's files and never finds what another suite left behind.
#   run-with-own-home.sh <folder> <program> [arguments...]
set -eu
folder=$1
shift
rm -rf "$folder"
mkdir -p "$folder/.config" "$folder/.local/share" "$folder/.local/state" "$folder/.cache" "$folder/runtime"
chmod 0700 "$folder/runtime"
HOME=$folder
XDG_CONFIG_HOME=$folder/.config
XDG_DATA_HOME=$folder/.local/share
XDG_STATE_HOME=$folder/.local/state
XDG_CACHE_HOME=$folder/.cache
XDG_RUNTIME_DIR=$folder/runtime
export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
exec "$@"
