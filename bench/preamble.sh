# What the bench scripts share; sourced, then called with the script's name, its build directory
# and run count as given (or empty), and the tools it needs:
#   . "$(dirname "$0")/preamble.sh"
#   bench_start compare-ffmpeg "${1:-}" "${2:-}" hyperfine ffmpeg
# Sets `root` (the source tree), `build` (build unless given; relative to the tree), `runs` (3
# unless given) and `quenbel`; ends the script with a message naming what is missing when the
# program is not built or a tool is not there; changes into a scratch directory, `work`, that is
# removed when the script exits. The window is kept away: every run is a console run.
bench_start() {
  local name=$1 tool
  root=$(cd "$(dirname "$0")/.." && pwd)
  build=${2:-build}
  runs=${3:-3}
  shift 3
  case $build in /*) ;; *) build=$root/$build ;; esac
  quenbel=$build/app/quenbel
  [ -x "$quenbel" ] || { echo "$name: $quenbel is missing; build first" >&2; exit 1; }
  for tool in "$@"; do
    command -v "$tool" > /dev/null || { echo "$name: $tool is missing (scripts/install-deps)" >&2; exit 1; }
  done
  work=$(mktemp -d "/tmp/quenbel-$name-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cd "$work" || exit 1
  export DISPLAY= WAYLAND_DISPLAY=
}
