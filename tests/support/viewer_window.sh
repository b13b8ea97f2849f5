#!/bin/bash
# Drives a viewer program's window under an X server (run it inside xvfb-run):
#   viewer_window.sh <program> <stdout file> <step>... -- <program arguments>...
# The window is found by its title, the program's name capitalised ("Velmora (", "Tessivo (").
# Steps: key:<keysym> sends a key; type:<text> types text; wait:<text> waits until the
# program's standard output holds the text; waiterr:<text> the same for its standard error;
# waitfile:<name> waits until the file exists (the programs write a file under a temporary
# name and rename it, so it exists only once complete); geometry prints the window size;
# grab:<file> saves what the window shows as a PNG once the program has drawn all it was sent:
# it waits for events, the window holds a drawn frame (not one colour all over, as it is
# before the first frame), and two such grabs in a row agree; cpu prints "cpu <ticks>", the
# processor time the program takes in one second once all its threads sleep. Every wait
# ends early when the program ends and gives up after 60 s, so a fault shows as a wrong
# status or output, not a hang; nothing waits for a length of time instead of an outcome.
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
# VIEWER_WINDOW_PRELOAD: a library preloaded into the program alone (not into the X server
# or the tools that drive it).
if [ -n "${VIEWER_WINDOW_PRELOAD:-}" ]; then
    LD_PRELOAD=$VIEWER_WINDOW_PRELOAD "$program" "$@" >"$out" 2>"$out.err" &
else
    "$program" "$@" >"$out" 2>"$out.err" &
fi
pid=$!

running() {
    local state
    read -r _ _ state _ <"/proc/$pid/stat" 2>/dev/null && [ "$state" != Z ]
}

# Runs the command until it succeeds (status 0), the program ends, or 60 s have passed.
until_true() {
    local end=$((SECONDS + 60))
    while :; do
        "$@" && return 0
        running && [ $SECONDS -lt $end ] || return 1
        sleep 0.1
    done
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
at_origin() { xdotool getwindowgeometry --shell "$win" 2>/dev/null | grep -qx 'X=0'; }
xdotool windowmove "$win" 0 0 2>/dev/null
until_true at_origin

# Whether the program waits for events: its main thread sleeps in select (x86-64 system calls
# 23 and 270, select and pselect6), where GLUT's loop goes once it has handled every event
# and drawn every frame asked for. A thread that runs, or has been woken, reads "running".
waiting() {
    local call
    read -r call _ <"/proc/$pid/syscall" 2>/dev/null && { [ "$call" = 23 ] || [ "$call" = 270 ]; }
}

# Saves what the window shows, if the program has drawn all it was sent: the round trip of
# the geometry request has the X server pass on every event sent before it, the program then
# waits for more, and the window is not one colour all over (as before its first frame).
grab_drawn() {
    local geometry
    geometry=$(xdotool getwindowgeometry --shell "$win" 2>/dev/null) || return 1
    eval "$geometry"
    waiting || return 1
    /usr/bin/python3 -c '
import os, sys
from PIL import ImageGrab
x, y, w, h = map(int, sys.argv[2:6])
image = ImageGrab.grab(bbox=(x, y, x + w, y + h), xdisplay=os.environ["DISPLAY"]).convert("RGB")
if all(low == high for low, high in image.getextrema()):
    sys.exit(3)
image.save(sys.argv[1], "PNG")
' "$1" "$X" "$Y" "$WIDTH" "$HEIGHT" 2>/dev/null
}

# A drawn grab that agrees with the one before it (kept as <file>.previous until then).
grab_agrees() {
    grab_drawn "$1" || return 1
    cmp -s "$1" "$1.previous" && return 0
    mv "$1" "$1.previous"
    return 1
}

grab_settled() {
    rm -f "$1" "$1.previous"
    until_true grab_agrees "$1" || { rm -f "$1"; echo "the window never settled"; }
    rm -f "$1.previous"
}

# Whether every thread of the program sleeps: the last frame is drawn and the OpenMP
# runtime's idle threads have stopped spinning after a parallel loop.
asleep() {
    local t state
    for t in /proc/"$pid"/task/*; do
        read -r _ _ state _ <"$t/stat" 2>/dev/null || return 1
        [ "$state" = R ] && return 1
    done
    return 0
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
            until_true asleep || echo "the program never slept"
            before=$(cpu_ticks)
            sleep 1
            echo "cpu $(($(cpu_ticks) - before))"
            ;;
    esac
done
wait "$pid"
echo "status $?"
