#!/usr/bin/env bash
# Runs the fuzz harnesses of a fuzz build, each for SECONDS, starting from the build's
# seed corpus plus what earlier runs in WORK kept. Fails on a crash, a sanitizer report,
# a leak, an input slower than 10 s or memory beyond 2 GB: libFuzzer then stops, writes
# the input as WORK/<harness>/crash-*, leak-*, timeout-* or oom-* and exits non-zero.
#   tests/fuzz/run.sh BUILD_DIR SECONDS [WORK_DIR [HARNESS...]]
set -uo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR SECONDS [WORK_DIR [HARNESS...]]}" && pwd)
seconds=${2:?seconds per harness}
work=${3:-$build/tests/fuzz/work}
shift $(($# < 3 ? $# : 3))
harnesses=("$@")
((${#harnesses[@]})) || harnesses=(name_btn link_file keywords ucn)

mkdir -p "$work"
work=$(cd "$work" && pwd)
status=0
for h in "${harnesses[@]}"; do
  bin=$build/tests/fuzz/fuzz_$h
  seeds=$build/tests/fuzz/corpus/$h
  if [[ ! -x $bin || ! -d $seeds ]]; then
    echo "fuzz: $h is not built (build the fuzz_all target of a -DKORVA_FUZZ=ON clang build)" >&2
    status=1
    continue
  fi
  mkdir -p "$work/$h/corpus"
  log=$work/$h/fuzz.log
  # New inputs go to the work corpus; the seeds are only read.
  "$bin" "$work/$h/corpus" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/$h/" -print_final_stats=1 </dev/null >"$log" 2>&1
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  if ((rc != 0)); then
    echo "fuzz: $h FAILED (status $rc) after ${runs:-?} inputs; log $log" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)|Test unit written' "$log" | head -5 >&2
    status=1
  else
    echo "fuzz: $h ${seconds}s: ${runs:-?} inputs, ${cov:-no coverage line}, no finding"
  fi
done
exit $status
