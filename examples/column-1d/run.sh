#!/usr/bin/env bash
# Runs the column with both schemes and compares them with the Ogata-Banks solution.
#
#   ./run.sh            uses the build in <repository>/build
#   KORVA_BUILD=DIR ./run.sh
#
# The results go to out/ beside this script, one folder per scheme, made afresh.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${KORVA_BUILD:-$here/../../build}"
korva="$build/apps/korva"
linkgen="$build/tools/linkgen"

for program in "$korva" "$linkgen"; do
  if [[ ! -x "$program" ]]; then
    echo "run.sh: $program is missing; build first:" >&2
    echo "  cmake -S . -B build && cmake --build build -j\"\$(nproc)\"" >&2
    exit 1
  fi
done
if ! command -v python3 >/dev/null 2>&1; then
  echo "run.sh: python3 is missing; it is needed to compare the results (standard library only)" >&2
  exit 1
fi

out="$here/out"
rm -rf -- "$out"
mkdir -p -- "$out"

# tvd.adv: the TVD scheme at a Courant number of 0.5. central.adv: the implicit central
# scheme at 0.05, since its backward-Euler step adds a numerical dispersion of
# Courant x Peclet / 2 of D (grid Peclet number 0.5 here); README.md has the numbers.
for scheme in tvd central; do
  dir="$out/$scheme"
  mkdir -- "$dir"
  cp -- "$here"/column.nam "$here"/column.btn "$here"/column.dsp "$here"/column.ssm \
        "$here"/column.gcg "$here"/column.flow "$dir"/
  cp -- "$here/$scheme.adv" "$dir/column.adv"
  "$linkgen" -o "$dir/column.ftl" "$dir/column.flow" >/dev/null
  if ! (cd "$dir" && "$korva" column.nam </dev/null >screen.txt 2>&1); then
    echo "run.sh: the $scheme run failed; its screen output:" >&2
    tail -n 20 "$dir/screen.txt" >&2
    exit 1
  fi
done

echo "outputs: $out"
python3 "$here/compare.py" "$out"
