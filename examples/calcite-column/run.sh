#!/usr/bin/env bash
# Runs the calcite column twice, calcite in equilibrium and calcite and dolomite by rate
# laws, and checks the runs against the theory of a dissolution front, the steady state of
# the kinetic profiles and mass conservation.
#
#   ./run.sh            uses the build in <repository>/build
#   KORVA_BUILD=DIR ./run.sh
#
# The results go to out/equilibrium and out/kinetic beside this script, made afresh.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../run_common.sh"

out="$here/out"
rm -rf -- "$out"
for run in equilibrium kinetic; do
  dir="$out/$run"
  mkdir -p -- "$dir"
  cp -- "$here"/column.nam "$here"/column.adv "$here"/column.dsp "$here"/column.ssm \
        "$here"/column.gcg "$here"/column.flow "$dir"/
  if [[ $run == equilibrium ]]; then
    cp -- "$here/column.btn" "$dir/column.btn"
    cp -- "$here/korva_ph.dat" "$dir/korva_ph.dat"
  else
    cp -- "$here/kinetic.btn" "$dir/column.btn"
    cp -- "$here/korva_ph-kinetic.dat" "$dir/korva_ph.dat"
    cp -- "$here/prefix-kinetic.kldx" "$dir/prefix.kldx"
  fi
  cp -- "$here/../../data/kaldera.dat" "$dir/korva_datab.dat"
  run_korva "$dir" "$run run"
done

echo "outputs: $out"
python3 "$here/compare.py" "$out" --plot
