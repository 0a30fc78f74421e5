#!/usr/bin/env bash
# Cost of the reaction pass of the coupled program: the exchange column of
# examples/exchange-column scaled to a block of 25 columns x 20 rows x CELLS / 500 layers
# (10 000 cells by default, flow along the rows), run three ways for the same transport
# steps:
#   transport   the 13 components carried without the reaction package
#   react-all   every active cell reacted at every step (CONC_TOL 0)
#   skip        cells skipped while neither they nor their neighbours change (CONC_TOL 1e-9)
# Reports the wall time of each and, from the program's own listing line "REACTION PASSES
# (KRX1)", the reacted cells, the CPU microseconds per reacted cell of the reaction pass and
# the pass's share of the run's CPU time ("Total CPU time" of the screen), and from the
# line "ENGINE START (KRX1)" the CPU time of the engine's start (writing and reading its
# input, the initial solutions and exchangers) per cell. Run by hand:
#
#   bench/coupling_run.sh [STEPS [CELLS]]   (default 10 transport steps, 10000 cells;
#                                            CELLS a multiple of 500)
#   KORVA_BUILD=DIR bench/coupling_run.sh
set -euo pipefail

steps="${1:-10}"
if ! [[ "$steps" =~ ^[1-9][0-9]{0,3}$ ]]; then
  echo "coupling_run.sh: STEPS must be a whole number from 1 to 9999" >&2
  exit 1
fi
cells="${2:-10000}"
if ! [[ "$cells" =~ ^[1-9][0-9]{2,7}$ ]] || ((cells % 500 != 0)); then
  echo "coupling_run.sh: CELLS must be a multiple of 500 (25 columns x 20 rows per layer)" >&2
  exit 1
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
name=coupling_run.sh
# shellcheck source=bench/find_programs.sh
source "$here/find_programs.sh"
command -v python3 >/dev/null || { echo "coupling_run.sh: python3 is needed" >&2; exit 1; }

work="$(mktemp -d)"
trap '[[ -n "${KORVA_KEEP:-}" ]] || rm -rf -- "$work"' EXIT
ncol=25 nrow=20 nlay=$((cells / 500))
dt=0.5

python3 - "$work" "$ncol" "$nrow" "$nlay" "$steps" "$dt" <<'PY'
import sys
work, ncol, nrow, nlay, steps, dt = sys.argv[1], *map(int, sys.argv[2:6]), float(sys.argv[6])
names = ["Br", "Ca", "Cl", "K", "Na", "H", "O", "Charge", "pH", "pe", "CaX2", "KX", "NaX"]
inlet = [0, 6e-4, 1.2e-3, 0, 0, 0, 0, 0, 7.0, 4.0, 0, 1.6515e-4, 1.6485e-4]
block = [1.2e-3, 0, 0, 2e-4, 1e-3, 0, 0, 0, 7.0, 4.0, 0, 1.6515e-4, 1.6485e-4]
L = ["coupled benchmark block", "exchange column scaled to a block",
     "%10d%10d%10d%10d%10d%10d" % (nlay, nrow, ncol, 1, 13, 10), "DAY M   MOL", "F F F F F F",
     # LAYCON: 40 fields of two columns a line
     *[" " + " ".join("0" for _ in range(min(40, nlay - k))) for k in range(0, nlay, 40)],
     "%10d%10s" % (0, "0.1"), "%10d%10s" % (0, "1.0"), "%10d%10s" % (0, "20.0")]
L += ["%10d%10s" % (0, "1.0") for _ in range(nlay)]
L += ["%10d%10s" % (0, "0.3") for _ in range(nlay)]
for _ in range(nlay):
    L += ["%10d%10d%20s%10d" % (101, 1, "", -1), "2", "1 %d 1 %d 1" % (nrow, ncol), "1 %d 1 1 -1" % nrow]
for k in range(13):
    for _ in range(nlay):
        L += ["%10d%10s%20s%10d" % (101, "1.0", "", -1), "2",
              "1 %d 1 %d %.6g" % (nrow, ncol, block[k]), "1 %d 1 1 %.6g" % (nrow, inlet[k])]
L += ["%10s%10s" % ("-999.0", "0.0"), "%10d%10d%10d%10d%10s" % (0, 0, 0, 0, "F"),
      "%10d" % 0, "%10d%10d" % (0, 1), "%10s%10d" % ("F", 1),
      "%10s%10d%10s" % ("%.1f" % (steps * dt), 1, "1.0"), "%10s%10d%10s%10s" % ("0.0", 100000, "1.0", "0.0")]
open(work + "/bench.btn", "w").write("\n".join(L) + "\n")
F = ["grid %d %d %d" % (ncol, nrow, nlay), "delr 0.1", "delc 1.0", "dz 1.0", "step 1 1", "flow x 0.03"]
for k in range(1, nlay + 1):
    for i in range(1, nrow + 1):
        F += ["set QXX %d %d %d 0" % (k, i, ncol), "cnh %d %d 1 0.03" % (k, i), "cnh %d %d %d -0.03" % (k, i, ncol)]
open(work + "/bench.flow", "w").write("\n".join(F) + "\n")
ph = ["3 1 0 25.0 0 %s 0.0 0", "# counts", "10", "0", "3", "0", "0 0 0 0", "# components"]
ph += names[:10] + ["Ca 2 X", "K 1 X", "Na 1 X"]
open(work + "/ph.template", "w").write("\n".join(ph) + "\n")
PY
"$linkgen" -o "$work/bench.ftl" "$work/bench.flow" >/dev/null
printf '%10s%10s%10s%10s\n' -1 0.5 0 0 >"$work/bench.adv"
{
  for _ in $(seq "$nlay"); do printf '%10s%10s\n' 0 0.02; done
  printf '%10s%10s\n' 0 0.1 0 0.01 0 0.0
} >"$work/bench.dsp"
printf 'bench\n%10s%10s\n%10s\n' $((2 * nrow * nlay + 10)) 0 0 >"$work/bench.ssm"
printf '1 200 3 0\n1.0 1.0e-10 0\n' >"$work/bench.gcg"

printf '%-10s %8s %10s %14s %16s %10s %10s %14s\n' run cells "wall (s)" "reacted cells" \
  "us/reacted cell" "pass share" "start (s)" "start us/cell"
for mode in transport react-all skip; do
  dir="$work/$mode"
  mkdir -- "$dir"
  cp -- "$work"/bench.btn "$work"/bench.adv "$work"/bench.dsp "$work"/bench.ssm "$work"/bench.gcg \
        "$work"/bench.ftl "$dir"/
  entries=("LIST 16 bench.lst" "BTN 1 bench.btn" "FTL 10 bench.ftl" "ADV 2 bench.adv"
           "DSP 3 bench.dsp" "SSM 4 bench.ssm" "GCG 9 bench.gcg")
  if [[ $mode != transport ]]; then
    tol=0.0
    if [[ $mode == skip ]]; then tol=1e-9; fi
    sed "s/%s/$tol/" "$work/ph.template" >"$dir/korva_ph.dat"
    cp -- "$here/../data/kaldera.dat" "$dir/korva_datab.dat"
    entries+=("KRX 13 korva_ph.dat")
  fi
  printf '%s\n' "${entries[@]}" >"$dir/bench.nam"
  start=$(date +%s.%N)
  if ! (cd "$dir" && "$korva" bench.nam </dev/null >screen.txt 2>&1); then
    echo "coupling_run.sh: the $mode run failed:" >&2
    tail -n 20 "$dir/screen.txt" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  if [[ $mode == transport ]]; then
    printf '%-10s %8d %10s %14s %16s %10s %10s %14s\n' "$mode" "$cells" "$wall" - - - - -
  else
    # " REACTION PASSES (KRX1): P PASSES, N CELLS REACTED IN S CPU SECONDS, U MICROSECONDS
    # PER CELL" and " Program completed.   Total CPU time:  MMM minutes  SS.SSS seconds"
    read -r reacted pass per < <(awk '/REACTION PASSES \(KRX1\):/ { print $6, $10, $13 }' \
                                   "$dir/bench.lst")
    # " ENGINE START (KRX1): N CELLS IN S CPU SECONDS, U MICROSECONDS PER CELL"
    # (a program without that line reports 0)
    read -r start start_per < <(awk '/ENGINE START \(KRX1\):/ { s = $7; u = $10 }
                                     END { print s + 0, u + 0 }' "$dir/bench.lst")
    total=$(awk '/Total CPU time:/ { print $6 * 60 + $8 }' "$dir/screen.txt")
    awk -v m="$mode" -v c="$cells" -v w="$wall" -v r="$reacted" -v p="$pass" -v u="$per" \
        -v t="$total" -v s="$start" -v sp="$start_per" 'BEGIN {
      share = 0; if (t > 0) share = 100 * p / t  # a bare ">" in printf is a redirection
      printf "%-10s %8d %10.3f %14d %16.1f %9.1f%% %10.3f %14.1f\n", m, c, w, r, u, share, s, sp }'
  fi
done
