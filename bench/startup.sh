#!/usr/bin/env bash
# What a run pays before its work: --version and the example's conversions (the 178 frames of
# examples/anim.tch, 320 x 240) as uncompressed AVI, Video 1 AVI, Motion JPEG in Matroska, and
# uncompressed from PNG pictures, timed with hyperfine -N (RUNS runs, 50 unless given, after 5
# warm-ups). Beside each time: the libraries loaded on demand that the run loaded (the dynamic
# loader's LD_DEBUG=libs), of libavcodec, libavformat, libjpeg, libwebp and libdeflate.
# Pin it to time it on given cores: taskset -c 5-6 bench/startup.sh build
#   bench/startup.sh BUILD_DIR [RUNS]
set -euo pipefail
. "$(dirname "$0")/preamble.sh"
bench_start startup "${1:-}" "${2:-50}" hyperfine convert /usr/bin/python3
"$build/examples/make-example-pictures" "$work" > /dev/null
cp "$root/examples/anim.tch" anim.tch
: > quenbel.INI
export QUENBEL_INI=$work/quenbel.INI
# The same pictures as PNG, in a chart of their own.
convert title.ppm png:title.png
for n in $(seq -f %03g 1 24); do convert "ball$n.BMP" "png:ball$n.png"; done
sed 's/title\.ppm/title.png/' anim.tch > png.tch

cases=(
  "version|--version"
  "dib-avi|--console --codec=DIB anim.tch -Odib.avi"
  "msvc-avi|--console anim.tch -Omsvc.avi"
  "mjpg-mkv|--console --codec=MJPG anim.tch -Omjpg.mkv"
  "png-dib-avi|--console --codec=DIB png.tch -Xpng -Opng.avi"
)
printf '%-12s %9s %8s  %s\n' case "mean ms" "σ ms" "loaded on demand"
for entry in "${cases[@]}"; do
  label=${entry%%|*} arguments=${entry#*|}
  rm -f ld.*
  # shellcheck disable=SC2086
  LD_DEBUG=libs LD_DEBUG_OUTPUT=ld "$quenbel" $arguments > /dev/null 2>&1
  loaded=$(cat ld.* | grep 'calling init' | grep -oE 'lib(avcodec|avformat|jpeg|webp|deflate)\.so' |
           sed 's/\.so$//' | sort -u | tr '\n' ' ' || true)
  hyperfine -N --style none --warmup 5 --runs "$runs" --export-json "$label.json" "$quenbel $arguments" > /dev/null
  /usr/bin/python3 - "$label" "$label.json" "${loaded:-none}" <<'PY'
import json, sys
r = json.load(open(sys.argv[2]))["results"][0]
print(f"{sys.argv[1]:<12} {r['mean'] * 1000:9.1f} {r['stddev'] * 1000:8.1f}  {sys.argv[3]}")
PY
done
