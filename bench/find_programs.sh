# Sourced by the bench scripts after they set `here` (bench/) and `name` (their own name):
# finds korva and linkgen in the build (<repository>/build, or KORVA_BUILD=DIR).
build="${KORVA_BUILD:-$here/../build}"
korva="$build/apps/korva"
linkgen="$build/tools/linkgen"
for program in "$korva" "$linkgen"; do
  if [[ ! -x "$program" ]]; then
    echo "$name: $program is missing; build first (a Release build):" >&2
    echo "  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j" >&2
    exit 1
  fi
done
