#!/usr/bin/env bash
# Evaporates seawater under the Pitzer model; every output goes to out/ beside this
# script, made afresh (out.txt, evaporation.sel, kaldera.log).
#
#   ./run.sh            uses the build in <repository>/build
#   KORVA_BUILD=DIR ./run.sh
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${KORVA_BUILD:-$here/../../build}"
kaldera="$build/apps/kaldera"
if [[ ! -x "$kaldera" ]]; then
  echo "run.sh: $kaldera is missing; build first:" >&2
  echo "  cmake -S . -B build && cmake --build build -j\"\$(nproc)\"" >&2
  exit 1
fi

out="$here/out"
rm -rf -- "$out"
mkdir -p -- "$out"
if ! (cd "$out" && "$kaldera" "$here/evaporation.in" out.txt "$here/../../data/kaldera-pitzer.dat" \
        </dev/null >screen.txt 2>&1); then
  echo "run.sh: kaldera failed; the end of its screen output:" >&2
  tail -n 20 "$out/screen.txt" >&2
  exit 1
fi
echo "outputs: $out"
