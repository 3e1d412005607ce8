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

# The pictures FROM001.BMP ... FROM100.BMP (24-bit, 640 x 480) in every format the image library
# reads, in DIR: bNNN.BMP (the BMPs themselves), pNNN.ppm, rNNN.rgb (raw RGB), tNNN.pic (text
# header, 32-bit runs), eNNN.BMP (8 bits, each its own colour table) and wNNN.raw (raw 32-bit),
# with a chart of each (b.tch ... w.tch).
format_sources() {
  local from=$1 dir=$2 n
  mkdir -p "$dir"
  for n in $(seq -f %03g 1 100); do
    [ -e "$dir/b$n.BMP" ] || ln "$from$n.BMP" "$dir/b$n.BMP"
    "$build/tools/quenbel-image" "$dir/b$n.BMP" "$dir/p$n.ppm"
    "$build/tools/quenbel-image" "$dir/b$n.BMP" "$dir/r$n.rgb"
    "$build/tools/quenbel-image" "$dir/b$n.BMP" "$dir/t$n.pic" 4
    convert "$dir/b$n.BMP" -colors 256 -type Palette -compress none "BMP3:$dir/e$n.BMP"
  done
  /usr/bin/python3 - "$dir" <<'PY'
import sys
dir = sys.argv[1]
for n in range(1, 101):  # raw 32-bit: a 1024-byte header, then red, green, blue, mask
    rgb = open(f"{dir}/r{n:03d}.rgb", "rb").read()
    head = bytearray(1024)
    head[0:4] = b"\xff\xff\xff\xf0"
    head[20:28] = b"%04x%04x" % (640, 480)
    pixels = bytearray(640 * 480 * 4)
    for c in range(3):
        pixels[c::4] = rgb[c::3]
    open(f"{dir}/w{n:03d}.raw", "wb").write(bytes(head) + bytes(pixels))
PY
  for n in b p r t e w; do printf '.speed 2\n%s[1-100]\n' $n > "$dir/$n.tch"; done
}
