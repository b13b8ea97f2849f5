#!/bin/bash
# Drives a viewer program's window under an X server (run it inside xvfb-run):
#   viewer_window.sh <program> <stdout file> <step>... -- <program arguments>...
# The window is found by its title, the program's name capitalised ("Velmora (", "Tessivo (").
# Steps: key:<keysym> sends a key; type:<text> types text; wait:<text> waits until
# the program's standard output holds the text; waitfile:<name> waits until the file
# exists; geometry prints the window size. Every wait ends early when the program ends
# and gives up after 60 s, so a fault shows as a wrong status or output, not a hang.
# Prints "status <n>" with the program's exit status last.
set -u
echo "started"
program=$1
name=$(basename "$program")
title="${name^}"
out=$2
shift 2
steps=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    steps+=("$1")
    shift
done
shift
"$program" "$@" >"$out" 2>"$out.err" &
pid=$!

win=$(timeout 60 xdotool search --sync --name "^$title \\(" 2>/dev/null | head -1)
if [ -z "$win" ]; then
    echo "no window"
    kill "$pid" 2>/dev/null
    wait "$pid"
    echo "status $?"
    exit 0
fi

until_true() {
    for _ in $(seq 600); do
        "$@" && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

for s in "${steps[@]}"; do
    case $s in
        key:*) xdotool key --window "$win" "${s#key:}" 2>/dev/null ;;
        type:*) xdotool type --window "$win" "${s#type:}" 2>/dev/null ;;
        wait:*) until_true grep -qF -- "${s#wait:}" "$out" || echo "gave up waiting for ${s#wait:}" ;;
        waitfile:*) until_true test -e "${s#waitfile:}" || echo "gave up waiting for ${s#waitfile:}" ;;
        geometry) xdotool getwindowgeometry "$win" 2>/dev/null | grep -o 'Geometry: .*' ;;
    esac
done
wait "$pid"
echo "status $?"
