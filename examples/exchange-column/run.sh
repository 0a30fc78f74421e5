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
  echo "run.sh: python3 is missing; it is needed to check the results (standard library only)" >&2
  exit 1
fi

out="$here/out"
rm -rf -- "$out"
mkdir -p -- "$out"
cp -- "$here"/column.nam "$here"/column.btn "$here"/column.adv "$here"/column.dsp \
      "$here"/column.ssm "$here"/column.gcg "$here"/column.flow "$here"/korva_ph.dat "$out"/
cp -- "$here/../../data/kaldera.dat" "$out/korva_datab.dat"
"$linkgen" -o "$out/column.ftl" "$out/column.flow" >/dev/null
if ! (cd "$out" && "$korva" column.nam </dev/null >screen.txt 2>&1); then
  echo "run.sh: the run failed; its screen output:" >&2
  tail -n 20 "$out/screen.txt" >&2
  exit 1
fi

echo "outputs: $out"
python3 "$here/compare.py" "$out" --plot
