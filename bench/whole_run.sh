#!/usr/bin/env bash
# Whole-run throughput of the korva program: the TVD scheme and the implicit central
# finite-difference scheme, each with dispersion, sinks and sources and the solver, on a
# grid of 100 columns, 100 rows and 10 layers (100 000 cells). Reports cell-steps per
# second of wall time (input, link-file reading and output included) and its inverse in
# nanoseconds per cell-step. On a shared machine take the fastest of several runs
# (KORVA_REPEAT). Run by hand:
#
#   bench/whole_run.sh [STEPS]        (default 20 transport steps per scheme)
#   KORVA_BUILD=DIR bench/whole_run.sh
#   KORVA_REPEAT=N bench/whole_run.sh (each scheme run N times, the fastest reported)
#   KORVA_KEEP=1 bench/whole_run.sh   (the run folders are kept and named)
#   KORVA_GRID=NCOLxNROWxNLAY         (default 100x100x10; 100x100x100 for 10^6 cells)
#   KORVA_FLOW=x|xyz                  (default x: along the rows; xyz: 0.1, 0.05 and 0.02
#                                      m/d along the rows, the columns and down the
#                                      layers, constant heads on the faces they cross)
#
# The model: cells 10 m x 10 m x 10 m, porosity 0.3, uniform flow along the rows at a
# specific discharge of 0.1 m/d entering through constant-head cells of column 1 (held at
# concentration 1) and leaving through those of column 100; dispersivity 10 m. Steps of
# 15 d are a Courant number of 0.5.
set -euo pipefail

steps="${1:-20}"
if ! [[ "$steps" =~ ^[1-9][0-9]{0,4}$ ]]; then
  echo "whole_run.sh: STEPS must be a whole number from 1 to 99999" >&2
  exit 1
fi
repeat="${KORVA_REPEAT:-1}"
if ! [[ "$repeat" =~ ^[1-9][0-9]?$ ]]; then
  echo "whole_run.sh: KORVA_REPEAT must be a whole number from 1 to 99" >&2
  exit 1
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
name=whole_run.sh
# shellcheck source=bench/find_programs.sh
source "$here/find_programs.sh"

work="$(mktemp -d)"
trap '[[ -n "${KORVA_KEEP:-}" ]] || rm -rf -- "$work"' EXIT
[[ -z "${KORVA_KEEP:-}" ]] || echo "whole_run.sh: inputs and outputs kept in $work"

grid="${KORVA_GRID:-100x100x10}"
if ! [[ "$grid" =~ ^([1-9][0-9]{0,3})x([1-9][0-9]{0,3})x([1-9][0-9]{0,3})$ ]]; then
  echo "whole_run.sh: KORVA_GRID must be NCOLxNROWxNLAY, each from 1 to 9999" >&2
  exit 1
fi
ncol=${BASH_REMATCH[1]} nrow=${BASH_REMATCH[2]} nlay=${BASH_REMATCH[3]}
flow="${KORVA_FLOW:-x}"
if ! [[ "$flow" == x || "$flow" == xyz ]]; then
  echo "whole_run.sh: KORVA_FLOW must be x or xyz" >&2
  exit 1
fi
cells=$((ncol * nrow * nlay))
dt=15
q_cell=10  # 0.1 m/d through a face of 10 m x 10 m

{
  echo "whole-run benchmark"
  echo "$ncol x $nrow x $nlay cells, uniform flow along $flow"
  printf '%10s%10s%10s%10s%10s%10s\n' "$nlay" "$nrow" "$ncol" 1 1 1
  echo "DAY M   KG"
  echo "F F F F F F"
  for ((k = 0; k < nlay; ++k)); do  # LAYCON, 40 to a line
    printf ' 0'
    if (((k + 1) % 40 == 0 || k + 1 == nlay)); then echo; fi
  done
  printf '%10s%10s\n' 0 10.0   # DELR
  printf '%10s%10s\n' 0 10.0   # DELC
  printf '%10s%10s\n' 0 100.0  # top
  for _ in $(seq "$nlay"); do printf '%10s%10s\n' 0 10.0; done  # DZ
  for _ in $(seq "$nlay"); do printf '%10s%10s\n' 0 0.3; done   # porosity
  for _ in $(seq "$nlay"); do  # boundary: column 1 constant concentration
    printf '%10s%10s%20s%10s\n' 101 1 '' -1
    printf '2\n1 %d 1 %d 1\n1 %d 1 1 -1\n' "$nrow" "$ncol" "$nrow"
  done
  for _ in $(seq "$nlay"); do  # initial concentration: 1 at the inlet, 0 elsewhere
    printf '%10s%10s%20s%10s\n' 101 1.0 '' -1
    printf '2\n1 %d 1 %d 0.0\n1 %d 1 1 1.0\n' "$nrow" "$ncol" "$nrow"
  done
  printf '%10s%10s\n' -999.0 0.0
  printf '%10s%10s%10s%10s%10s\n' 0 0 0 0 F
  printf '%10s\n' 0
  printf '%10s%10s\n' 0 1
  printf '%10s%10s\n' F 1
  printf '%10s%10s%10s\n' "$((steps * dt)).0" 1 1.0
  printf '%10s%10s%10s%10s\n' 0.0 100000 1.0 0.0
} >"$work/bench.btn"

{
  echo "# dispersivity 10 m, transverse ratios 0.1 and 0.01, no diffusion"
  for _ in $(seq "$nlay"); do printf '%10s%10s\n' 0 10.0; done
  printf '%10s%10s\n' 0 0.1 0 0.01 0 0.0
} >"$work/bench.dsp"

# Constant-head cells: every cell on a face the flow crosses, inflow or outflow.
if [[ $flow == x ]]; then
  mxss=$((2 * nrow * nlay + 10))
else
  mxss=$((2 * (nrow * nlay + ncol * nlay + ncol * nrow) + 10))
fi
printf 'whole-run benchmark: constant-head inflow and outflow\n%10s%10s\n%10s\n' \
  "$mxss" 0 0 >"$work/bench.ssm"
printf '1 100 3 0\n1.0 1.0e-6 0\n' >"$work/bench.gcg"

{
  echo "grid $ncol $nrow $nlay"
  echo "delr 10"
  echo "delc 10"
  echo "dz 10"
  echo "step 1 1"
  if [[ $flow == x ]]; then
    echo "flow x 0.1"
    for k in $(seq "$nlay"); do
      for i in $(seq "$nrow"); do
        echo "set QXX $k $i $ncol 0"
        echo "cnh $k $i 1 $q_cell"
        echo "cnh $k $i $ncol -$q_cell"
      done
    done
  else
    printf 'flow x 0.1\nflow y 0.05\nflow z 0.02\n'
    # Each boundary cell gives what enters through its outer faces and takes what would
    # leave through them (face area 100 m2).
    awk -v nc="$ncol" -v nr="$nrow" -v nl="$nlay" 'BEGIN {
      for (k = 1; k <= nl; ++k) for (i = 1; i <= nr; ++i) for (j = 1; j <= nc; ++j) {
        if (j > 1 && j < nc && i > 1 && i < nr && k > 1 && k < nl) continue
        q = 0
        if (nc > 1) { if (j == 1) q += 10; if (j == nc) q -= 10 }
        if (nr > 1) { if (i == 1) q += 5; if (i == nr) q -= 5 }
        if (nl > 1) { if (k == 1) q += 2; if (k == nl) q -= 2 }
        if (j == nc) printf "set QXX %d %d %d 0\n", k, i, j
        if (i == nr) printf "set QYY %d %d %d 0\n", k, i, j
        if (k == nl) printf "set QZZ %d %d %d 0\n", k, i, j
        if (q != 0) printf "cnh %d %d %d %g\n", k, i, j, q
      } }'
  fi
} >"$work/bench.flow"
"$linkgen" -o "$work/bench.ftl" "$work/bench.flow" >/dev/null

printf '%-10s %8s %6s %10s %16s %14s\n' scheme cells steps "wall (s)" "cell-steps/s" "ns/cell-step"
for scheme in tvd central; do
  dir="$work/$scheme"
  mkdir -- "$dir"
  cp -- "$work"/bench.btn "$work"/bench.dsp "$work"/bench.ssm "$work"/bench.gcg "$work"/bench.ftl "$dir"/
  if [[ $scheme == tvd ]]; then
    printf '%10s%10s%10s%10s\n' -1 0.5 0 0 >"$dir/bench.adv"
  else
    printf '%10s%10s%10s%10s\n' 0 0.5 0 2 >"$dir/bench.adv"
  fi
  printf '%s\n' "LIST 16 bench.lst" "BTN 1 bench.btn" "FTL 10 bench.ftl" "ADV 2 bench.adv" \
    "DSP 3 bench.dsp" "SSM 4 bench.ssm" "GCG 9 bench.gcg" >"$dir/bench.nam"
  best=""
  for _ in $(seq "$repeat"); do
    start=$(date +%s.%N)
    if ! (cd "$dir" && "$korva" bench.nam </dev/null >screen.txt 2>&1); then
      echo "whole_run.sh: the $scheme run failed:" >&2
      tail -n 20 "$dir/screen.txt" >&2
      exit 1
    fi
    end=$(date +%s.%N)
    best=$(awk -v b="$best" -v t0="$start" -v t1="$end" \
      'BEGIN { w = t1 - t0; if (b == "" || w < b) print w; else print b }')
  done
  taken=$(grep -c 'Transport Step:' "$dir/screen.txt" || true)
  awk -v s="$scheme" -v c="$cells" -v n="$taken" -v w="$best" \
    'BEGIN { printf "%-10s %8d %6d %10.3f %16.4g %14.1f\n", s, c, n, w, c * n / w, w * 1e9 / (c * n) }'
done
