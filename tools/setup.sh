#!/usr/bin/env bash
# One entry point for a fresh Debian machine (run as root):
#   bash tools/setup.sh sample   install what is missing, build the four programs, run the whole pipeline on a generated mesh
#   bash tools/setup.sh test     install what is missing, build, run the whole test suite
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case "$mode" in sample|test) ;; *) echo "usage: bash tools/setup.sh sample|test" >&2; exit 2 ;; esac

packages=(build-essential cmake pkg-config googletest libgtest-dev libgmock-dev
          libeigen3-dev libspectra-dev libfftw3-dev freeglut3-dev libglew-dev libpng-dev libjpeg-dev
          python3 python3-numpy python3-scipy python3-meshio python3-pil clang libclang-rt-14-dev libomp-dev xvfb xdotool)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null

if [ "$mode" = test ]; then
  cmake --build build -j"$jobs"
  ctest --test-dir build --output-on-failure -j"$jobs"
  exit 0
fi

# The sample needs only the four programs; the tests and benchmarks are built by the test mode.
cmake --build build -j"$jobs" --target tessivo velmora ondrake calvex
bash tools/sample.sh build
