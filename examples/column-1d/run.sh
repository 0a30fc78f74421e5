#!/usr/bin/env bash
# Runs the column with both schemes and compares them with the Ogata-Banks solution.
#
#   ./run.sh            uses the build in <repository>/build
#   KORVA_BUILD=DIR ./run.sh
#
# The results go to out/ beside this script, one folder per scheme, made afresh.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../run_common.sh"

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
  run_korva "$dir" "$scheme run"
done

echo "outputs: $out"
python3 "$here/compare.py" "$out"
