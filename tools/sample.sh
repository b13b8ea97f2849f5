#!/usr/bin/env bash
# The main job on a generated sample mesh, with the programs of build folder $1.
set -euo pipefail
build=${1:-build}
out=${SAMPLE_DIR:-sample-output}
mkdir -p "$out"
/usr/bin/python3 tools/make_sample_mesh.py "$out/bumpy.ply"
echo "sample mesh: $out/bumpy.ply"
