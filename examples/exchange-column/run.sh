#!/usr/bin/env bash
# Runs the ion-exchange column and checks it against chromatography theory and mass
# conservation.
#
#   ./run.sh            uses the build in <repository>/build
#   KORVA_BUILD=DIR ./run.sh
#
# The results go to out/ beside this script, made afresh.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../run_common.sh"

out="$here/out"
rm -rf -- "$out"
mkdir -p -- "$out"
cp -- "$here"/column.nam "$here"/column.btn "$here"/column.adv "$here"/column.dsp \
      "$here"/column.ssm "$here"/column.gcg "$here"/column.flow "$here"/korva_ph.dat "$out"/
cp -- "$here/../../data/kaldera.dat" "$out/korva_datab.dat"
run_korva "$out" "run"

echo "outputs: $out"
python3 "$here/compare.py" "$out" --plot
