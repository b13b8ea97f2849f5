#!/usr/bin/env bash
# The whole pipeline on a generated sample mesh, with the programs of build folder $1
# (default build): tessivo maps the mesh conformally onto the sphere, velmora makes that
# map area-preserving, ondrake writes heat kernel signatures of the surface, and calvex
# relates the two spherical maps vertex by vertex.
# SAMPLE_DIR names the output folder (default sample-output), SAMPLE_LEVELS the
# subdivision levels of the generated mesh (default 4: 2562 vertices).
set -euo pipefail
build=${1:-build}
out=${SAMPLE_DIR:-sample-output}
levels=${SAMPLE_LEVELS:-4}
tools=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$build" && pwd)
mkdir -p "$out"
cd "$out"
here=$(pwd)

/usr/bin/python3 "$tools/make_sample_mesh.py" shape.ply "$levels"
echo
echo "== tessivo: conformal map to the sphere"
"$bin/conformal/tessivo" --in shape.ply --out shape.conformal.ply --verbose
echo
echo "== velmora: authalic (area-preserving) map"
"$bin/authalic/velmora" --in shape.conformal.ply --out shape.authalic.ply
echo
echo "== ondrake: heat kernel signatures at three time scales"
"$bin/spectral/ondrake" --in shape.ply --out shape.hks --hksTimes 3 0.1 0.01 0.001 --verbose
echo
echo "== calvex: correspondences between the two spherical maps"
"$bin/correspondence/calvex" --in shape.conformal.ply shape.authalic.ply \
    --out conformal-to-authalic.txt authalic-to-conformal.txt --verbose

/usr/bin/python3 - "$here" <<'PY'
import os
import sys

folder = sys.argv[1]
vertices = faces = 0
with open(os.path.join(folder, "shape.ply"), "rb") as f:
    for line in f:
        if line.startswith(b"element vertex"):
            vertices = int(line.split()[2])
        elif line.startswith(b"element face"):
            faces = int(line.split()[2])
        elif line.startswith(b"end_header"):
            break
outputs = [
    ("shape.ply", "the input: a bumpy, stretched sphere of %d vertices and %d triangles (PLY)" % (vertices, faces)),
    ("shape.conformal.ply", "tessivo's spherical mesh: x y z on the surface, px py pz on the unit sphere, colours"),
    ("shape.authalic.ply", "velmora's spherical mesh of the same layout, the sphere positions made area-preserving"),
    ("shape.hks", "ondrake's signal file: 3 heat kernel signatures (t = 0.1, 0.01, 0.001) of %d doubles" % vertices),
    ("conformal-to-authalic.txt", "calvex: per conformal-map vertex, a triangle of the authalic map and 3 weights"),
    ("authalic-to-conformal.txt", "calvex: per authalic-map vertex, a triangle of the conformal map and 3 weights"),
]
print()
print("Outputs in %s:" % folder)
for name, what in outputs:
    print("  %-26s %s" % (name, what))
PY
