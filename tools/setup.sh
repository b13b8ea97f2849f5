#!/usr/bin/env bash
# One entry point for a fresh Debian machine (run as root):
#   bash tools/setup.sh sample   install what is missing, build the four programs, run the whole pipeline on a generated mesh
#   bash tools/setup.sh test     install what is missing, build, run the whole test suite
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case "$mode" in sample|test) ;; *) echo "usage: bash tools/setup.sh sample|test" >&2; exit 2 ;; esac

packages=(build-essential cmake pkg-config googletest libgtest-dev libgmock-dev
          libeigen3-dev libspectra-dev libsuitesparse-dev libmetis-dev libopenblas-dev libopenblas0-pthread libfftw3-dev freeglut3-dev libglew-dev libpng-dev libjpeg-dev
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

# CHOLMOD's supernodal kernels run on the BLAS that libblas.so.3 resolves to: make it
# OpenBLAS, not the reference BLAS that a bare install may select (many times slower).
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
for lib in libblas.so.3 liblapack.so.3; do
  openblas=/usr/lib/$arch/openblas-pthread/$lib
  current=$(update-alternatives --query "$lib-$arch" 2>/dev/null | sed -n 's/^Value: //p')
  if [ -e "$openblas" ] && [ "$current" != "$openblas" ]; then
    update-alternatives --set "$lib-$arch" "$openblas" >/dev/null
  fi
done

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
