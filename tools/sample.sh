#!/usr/bin/env bash
# The main job on a generated sample mesh, with the programs of build folder $1:
# tessivo maps the mesh conformally to the sphere, velmora makes that map area-preserving.
set -euo pipefail
build=${1:-build}
out=${SAMPLE_DIR:-sample-output}
mkdir -p "$out"
/usr/bin/python3 tools/make_sample_mesh.py "$out/bumpy.ply"
echo "sample mesh: $out/bumpy.ply"
"$build/conformal/tessivo" --in "$out/bumpy.ply" --out "$out/bumpy.conformal.ply" --verbose
echo "conformal spherical mesh: $out/bumpy.conformal.ply"
"$build/authalic/velmora" --in "$out/bumpy.conformal.ply" --out "$out/bumpy.authalic.ply" --steps 50 --verbose
echo "authalic spherical mesh: $out/bumpy.authalic.ply"
