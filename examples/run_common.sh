# Sourced by the examples' run.sh scripts after they set `here` (their own folder): finds
# the programs of the build (<repository>/build, or KORVA_BUILD=DIR) and checks for
# python3; run_korva runs one model.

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

# run_korva DIR WHAT: writes DIR/column.ftl from DIR/column.flow and runs korva on
# DIR/column.nam in DIR (screen output in DIR/screen.txt); a failed run shows the end of
# its screen output, naming WHAT, and ends the script.
run_korva() {
  "$linkgen" -o "$1/column.ftl" "$1/column.flow" >/dev/null
  if ! (cd "$1" && "$korva" column.nam </dev/null >screen.txt 2>&1); then
    echo "run.sh: the $2 failed; its screen output:" >&2
    tail -n 20 "$1/screen.txt" >&2
    exit 1
  fi
}
