#!/usr/bin/env bash
# Wall time and peak memory of whole program runs on generated meshes (a bumpy,
# stretched geodesic sphere of about N vertices), one run at a time, with /usr/bin/time -v:
#   bash bench/programs.sh [build folder=build] [vertex counts=100000 1000000]
# THREADS (default 8) is passed as --threads to tessivo and velmora and as
# OMP_NUM_THREADS to all four; OMP_WAIT_POLICY defaults to passive. PROGRAMS (default "tessivo velmora ondrake calvex")
# picks the rows; without tessivo, velmora and calvex start from tessivo --steps 0
# (the surface projected onto the sphere and centred), which is marked in the table.
# Every program runs with its defaults (tessivo and velmora 100 steps, ondrake 200
# eigenpairs and six time scales, calvex in both directions). Files go to BENCH_DIR
# (default a temporary folder, removed afterwards).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(100000 1000000)
threads=${THREADS:-8}
programs=${PROGRAMS:-tessivo velmora ondrake calvex}
tools=$(cd "$(dirname "$0")/../tools" && pwd)
if [ -n "${BENCH_DIR:-}" ]; then
  work=$BENCH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
export OMP_NUM_THREADS=$threads
# Idle threads sleep instead of spinning, so that other work on the machine distorts the times less.
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}

rows=()
# Runs one program under /usr/bin/time -v and records its row; a failed run stops the benchmark.
measure() {
  local name=$1 vertices=$2 note=$3
  shift 3
  if ! /usr/bin/time -v "$@" >"$work/$name.out" 2>"$work/$name.time"; then
    cat "$work/$name.out" "$work/$name.time" >&2
    exit 1
  fi
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/$name.time")
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$work/$name.time")
  rows+=("$(printf '%-8s %10s %8s %12s %10s  %s' "$name" "$vertices" "$threads" "$wall" "$rss" "$note")")
}
has() { [[ " $programs " == *" $1 "* ]]; }

for n in "${counts[@]}"; do
  mesh=$work/mesh$n.ply
  /usr/bin/python3 "$tools/make_sample_mesh.py" "$mesh" --vertices "$n"
  v=$(grep -a -m1 '^element vertex' "$mesh" | awk '{print $3}')
  conformal=$work/mesh$n.conformal.ply
  start="from tessivo's map"
  if has tessivo; then
    measure tessivo "$v" "" "$build/conformal/tessivo" --in "$mesh" --out "$conformal" --threads "$threads"
  elif has velmora || has calvex; then
    "$build/conformal/tessivo" --in "$mesh" --out "$conformal" --steps 0 >/dev/null
    start="from tessivo --steps 0"
  fi
  authalic=$work/mesh$n.authalic.ply
  if has velmora; then
    measure velmora "$v" "$start" "$build/authalic/velmora" --in "$conformal" --out "$authalic" --threads "$threads"
  elif has calvex; then
    cp "$conformal" "$authalic"
  fi
  if has ondrake; then
    measure ondrake "$v" "" "$build/spectral/ondrake" --in "$mesh" --out "$work/mesh$n.hks"
  fi
  if has calvex; then
    measure calvex "$v" "$start" "$build/correspondence/calvex" --in "$conformal" "$authalic" \
      --out "$work/c2a.txt" "$work/a2c.txt"
  fi
done

printf '%-8s %10s %8s %12s %10s  %s\n' program vertices threads "wall time" "peak MiB" ""
printf '%s\n' "${rows[@]}"
