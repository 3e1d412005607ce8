#!/usr/bin/env bash
# quenbel against ffmpeg on the same pictures with the same encoder, on hyperfine.
#   bench/compare-ffmpeg.sh BUILD_DIR [RUNS]
# 300 pictures of 640 x 480 (24-bit BMP) at 30 frames per second for msvideo1, mjpeg and
# uncompressed; the same pictures each held 3 frames (.wait 3) against ffmpeg's fps filter from
# 10 frames per second; peak memory (max RSS) at 100 and at 1000 pictures.
# Prints the core count, the times and quenbel's time as a ratio of ffmpeg's (below 1: faster).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
runs=${2:-5}
case $build in /*) ;; *) build=$root/$build ;; esac
quenbel=$build/app/quenbel
[ -x "$quenbel" ] || { echo "compare-ffmpeg: $quenbel is missing; build first" >&2; exit 1; }
for tool in hyperfine ffmpeg /usr/bin/time /usr/bin/python3; do
  command -v "$tool" > /dev/null || { echo "compare-ffmpeg: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quenbel-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
export DISPLAY= WAYLAND_DISPLAY=

# Moving test pictures, drawn once; 1000 of them for the memory figures.
ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=30 -frames:v 1000 -pix_fmt bgr24 -c:v bmp pic%03d.BMP
mkdir -p p300
for n in $(seq -f %03g 1 300); do ln pic$n.BMP p300/pic$n.BMP; done
printf '.speed 2\npic[1-300]\n' > p300/plain.tch
printf '.speed 2\n.wait 3\npic[1-300]\n' > p300/held.tch
printf '.speed 2\npic[1-100]\n' > p100.tch
printf '.speed 2\npic[1-1000]\n' > p1000.tch

settings() {  # a settings file that picks one encoder: settings NAME HANDLER
  printf '[Quenbel]\nHandler=%s\nKeyFrameEvery=0\nFlags=0\n' "$2" > "$1.INI"
}
settings msvideo1 MSVC
settings mjpeg MJPG
settings rawvideo ""   # an empty handler is no compressor: uncompressed frames

echo "cores: $(nproc)"
echo "quenbel: $("$quenbel" --version)"
echo "ffmpeg:  $(ffmpeg -version | head -1)"
echo

results=()
compare() {  # compare LABEL QUENBEL_COMMAND FFMPEG_COMMAND
  local label=$1
  hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$label.json" \
    -n "quenbel $label" "$2" -n "ffmpeg $label" "$3" > "$label.log" 2>&1 ||
    { cat "$label.log"; exit 1; }
  results+=("$label")
}

for codec in msvideo1 mjpeg rawvideo; do
  extra=
  [ $codec = rawvideo ] && extra="-pix_fmt bgr24"
  compare "$codec" \
    "QUENBEL_INI=$work/$codec.INI $quenbel --console p300/plain.tch -Oq-$codec.avi" \
    "ffmpeg -v error -y -framerate 30 -i p300/pic%03d.BMP -c:v $codec $extra f-$codec.avi"
  compare "$codec-held3" \
    "QUENBEL_INI=$work/$codec.INI $quenbel --console p300/held.tch -Oq-$codec-held.avi" \
    "ffmpeg -v error -y -framerate 10 -i p300/pic%03d.BMP -vf fps=30 -c:v $codec $extra f-$codec-held.avi"
done

/usr/bin/python3 - "${results[@]}" <<'PY'
import json, sys
print(f"{'case':<18}{'quenbel s':>11}{'ffmpeg s':>11}{'ratio':>8}")
for label in sys.argv[1:]:
    data = json.load(open(f"{label}.json"))["results"]
    q, f = data[0]["mean"], data[1]["mean"]
    print(f"{label:<18}{q:>11.3f}{f:>11.3f}{q / f:>8.2f}")
PY

echo
echo "peak memory (max RSS), MSVC / msvideo1:"
rss() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}'; }
for count in 100 1000; do
  q=$(QUENBEL_INI=$work/msvideo1.INI rss "$quenbel" --console p$count.tch -Om$count.avi)
  f=$(rss ffmpeg -v error -y -framerate 30 -i pic%03d.BMP -frames:v $count -c:v msvideo1 fm$count.avi)
  printf '  %4d pictures: quenbel %6d KiB   ffmpeg %6d KiB\n' "$count" "$q" "$f"
done
