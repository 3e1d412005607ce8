#!/usr/bin/env bash
# Uncompressed frames from each format the image library reads against the same job from 24-bit
# BMPs, timed as compare-ffmpeg.sh times its src-* cases but in more rounds, and with a second
# build interleaved round by round when one is given (to compare a change with what it changes):
#   bench/src-formats.sh BUILD_DIR [ROUNDS] [OTHER_BUILD_DIR]
# The pictures are compare-ffmpeg.sh's: 100 of the moving test pattern at 640 x 480 as 24-bit
# BMP, PPM, raw RGB, text-header PIC of 32-bit runs, raw 32-bit and 8-bit BMP (each its own
# colour table). Each round makes one hyperfine call per format and build, the format and the
# BMPs side by side (warm-up 1, 3 runs); ROUNDS rounds, 15 unless given. The figure is the median
# over rounds of the ratio of the means, with the rounds' quartiles and the median CPU time (user
# plus system) of each side. Pin the script to time it on chosen cores (taskset -c 5,6 ...).
#   OUT=DIR      where the movies go (the scratch directory under /tmp unless set); /dev/shm keeps
#                the disk out of the figures
#   PREPARE=CMD  run before every timed run, e.g. PREPARE=sync to start each with no dirty pages
set -euo pipefail
. "$(dirname "$0")/preamble.sh"
bench_start src-formats "${1:-}" "${2:-15}" hyperfine ffmpeg convert /usr/bin/python3
rounds=$runs
builds=("$build")
if [ -n "${3:-}" ]; then
  case $3 in /*) builds+=("$3") ;; *) builds+=("$root/$3") ;; esac
  [ -x "${builds[1]}/app/quenbel" ] || { echo "src-formats: ${builds[1]}/app/quenbel is missing" >&2; exit 1; }
fi
out=${OUT:-$work}

ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=30 -frames:v 100 -pix_fmt bgr24 -c:v bmp b%03d.BMP
format_sources b .
printf '[Quenbel]\nHandler=\nKeyFrameEvery=0\nFlags=0\n' > rawvideo.INI

echo "cores: $(nproc); rounds: $rounds; movies in $out${PREPARE:+; before each run: $PREPARE}"
uptime
cases=(ppm:p:ppm rgb:r:rgb pic:t:pic raw32:w:raw bmp8:e:BMP)
for round in $(seq "$rounds"); do
  for c in "${cases[@]}"; do
    IFS=: read -r label letter extension <<< "$c"
    for b in "${!builds[@]}"; do
      q="env QUENBEL_INI=$work/rawvideo.INI ${builds[$b]}/app/quenbel --console"
      hyperfine --style basic --warmup 1 --runs 3 ${PREPARE:+--prepare "$PREPARE"} \
        --export-json "$work/$b.$label.$round.json" \
        -n "$label" "$q $letter.tch -X$extension -O$out/src-q.avi" -n bmp24 "$q b.tch -XBMP -O$out/src-b.avi" \
        > "$work/hyperfine.log" 2>&1 || { cat "$work/hyperfine.log"; exit 1; }
    done
  done
done
rm -f "$out/src-q.avi" "$out/src-b.avi"

/usr/bin/python3 - "$work" "$rounds" "${builds[@]}" <<'PY'
import json, statistics, sys
work, rounds, builds = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
print(f"{'case':<12}{'build':<40}{'format s':>10}{'bmp24 s':>10}{'cpu ms':>16}{'ratio':>8}  quartiles")
for label in ("ppm", "rgb", "pic", "raw32", "bmp8"):
    for b, path in enumerate(builds):
        rs = [json.load(open(f"{work}/{b}.{label}.{i}.json"))["results"] for i in range(1, rounds + 1)]
        ratios = [r[0]["mean"] / r[1]["mean"] for r in rs]
        mean = lambda j: statistics.median(r[j]["mean"] for r in rs)
        cpu = lambda j: statistics.median(r[j]["user"] + r[j]["system"] for r in rs) * 1000
        q = statistics.quantiles(ratios, n=4) if rounds > 1 else [ratios[0]] * 3
        print(f"src-{label:<8}{path[-39:]:<40}{mean(0):>10.4f}{mean(1):>10.4f}{cpu(0):>8.1f}/{cpu(1):<7.1f}"
              f"{statistics.median(ratios):>8.3f}  {q[0]:.2f}-{q[2]:.2f}")
PY
