#!/bin/bash
# Drives a viewer program's window under an X server (run it inside xvfb-run):
#   viewer_window.sh <program> <stdout file> <step>... -- <program arguments>...
# The window is found by its title, the program's name capitalised ("Velmora (", "Tessivo (").
# Steps: key:<keysym> sends a key; type:<text> types text; wait:<text> waits until the
# program's standard output holds the text; waiterr:<text> the same for its standard error;
# waitfile:<name> waits until the file exists; geometry prints the window size;
# grab:<file> saves what the window shows as a PNG, once two grabs in a row agree (the
# program has drawn what it was sent); cpu prints "cpu <ticks>", the processor time the
# program takes in one second (after half a second to settle). Every wait ends early when
# the program ends and gives up after 60 s, so a fault shows as a wrong status or output,
# not a hang.
# Prints "started" first once the X server answers, and "status <n>" with the program's exit
# status last.
set -u
# xvfb-run -a can hand two runs the same display number; the loser's server never starts and
# its clients are refused. Say so before anything runs, so that the caller starts another.
if ! xdotool getdisplaygeometry >/dev/null 2>&1; then
    echo "no display"
    exit 0
fi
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

until_true() {
    for _ in $(seq 600); do
        "$@" && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

find_window() {
    win=$(xdotool search --name "^$title \\(" 2>/dev/null | head -1)
    [ -n "$win" ]
}

win=
if ! until_true find_window; then
    echo "no window"
    kill "$pid" 2>/dev/null
    wait "$pid"
    echo "status $?"
    exit 0
fi
# GLUT places the window at (-1, -1) when no window manager does: bring all of it on screen.
xdotool windowmove "$win" 0 0 2>/dev/null
for _ in $(seq 20); do
    xdotool getwindowgeometry --shell "$win" 2>/dev/null | grep -qx 'X=0' && break
    sleep 0.1
done

grab() {
    eval "$(xdotool getwindowgeometry --shell "$win" 2>/dev/null)"
    /usr/bin/python3 -c '
import os, sys
from PIL import ImageGrab
x, y, w, h = map(int, sys.argv[2:6])
ImageGrab.grab(bbox=(x, y, x + w, y + h), xdisplay=os.environ["DISPLAY"]).convert("RGB").save(sys.argv[1], "PNG")
' "$1" "$X" "$Y" "$WIDTH" "$HEIGHT"
}

grab_settled() {
    grab "$1.previous"
    for _ in $(seq 100); do
        sleep 0.2
        grab "$1"
        cmp -s "$1" "$1.previous" && { rm -f "$1.previous"; return 0; }
        mv "$1" "$1.previous"
    done
    echo "the window never settled"
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0; }

for s in "${steps[@]}"; do
    case $s in
        key:*) xdotool key --window "$win" "${s#key:}" 2>/dev/null ;;
        type:*) xdotool type --window "$win" "${s#type:}" 2>/dev/null ;;
        wait:*) until_true grep -qF -- "${s#wait:}" "$out" || echo "gave up waiting for ${s#wait:}" ;;
        waiterr:*) until_true grep -qF -- "${s#waiterr:}" "$out.err" || echo "gave up waiting for ${s#waiterr:}" ;;
        waitfile:*) until_true test -e "${s#waitfile:}" || echo "gave up waiting for ${s#waitfile:}" ;;
        geometry) xdotool getwindowgeometry "$win" 2>/dev/null | grep -o 'Geometry: .*' ;;
        grab:*) grab_settled "${s#grab:}" ;;
        cpu)
            # Past the time OpenMP runtimes let idle threads spin after a parallel loop.
            sleep 0.5
            before=$(cpu_ticks)
            sleep 1
            echo "cpu $(($(cpu_ticks) - before))"
            ;;
    esac
done
wait "$pid"
echo "status $?"
