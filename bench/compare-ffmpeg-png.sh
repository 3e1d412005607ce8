#!/usr/bin/env bash
# quenbel against ffmpeg's image2 demuxer on PNG frames: PICTURES (300 unless set) pictures of
# 1920 x 1080 to Motion JPEG at the same quality and the same 4:2:0, both on all cores, timed side
# by side by hyperfine.
#   bench/compare-ffmpeg-png.sh BUILD_DIR [RUNS]
# ROUNDS (3 unless set) hyperfine calls of RUNS runs (3 unless given): the figure is the median
# of the rounds' speed-ups, each from a pair timed seconds apart. The pictures are a moving test
# pattern with noise over it, so that they do not compress to almost nothing as drawn pictures
# would; they are 8-bit RGB PNGs as renderers write them. Both movies' size and PSNR are printed.
# CORES (a taskset list such as 0-7) pins both programs to the same cores, so that on a shared
# machine each gets the same ones; both size their threads by the cores they may use.
set -euo pipefail
. "$(dirname "$0")/preamble.sh"
bench_start compare-ffmpeg-png "${1:-}" "${2:-}" hyperfine ffmpeg /usr/bin/python3
pictures=${PICTURES:-300}

ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v "$pictures" \
  -vf noise=alls=12:allf=t -pix_fmt rgb24 hd%03d.png
printf '.speed 2\nhd[1-%d]\n' "$pictures" > hd.tch

quality=6500
qscale=$(( 31 - (29 * quality + 5000) / 10000 ))  # the catalogue's mapping of Quality onto qscale
printf '[Quenbel]\nHandler=MJPG\nKeyFrameEvery=0\nFlags=0\nQuality=%d\n' "$quality" > mjpeg.INI

echo "cores: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "quenbel: $("$quenbel" --version | head -1)"
echo "ffmpeg:  $(ffmpeg -version | head -1)"
echo "$pictures PNG pictures 1920 x 1080, $(du -sh . | cut -f1) in all; Motion JPEG quality $quality = ffmpeg -q:v $qscale"

pin=
if [ -n "${CORES:-}" ]; then
  command -v taskset > /dev/null || { echo "compare-ffmpeg-png: taskset is missing (util-linux)" >&2; exit 1; }
  pin="taskset -c $CORES "
  echo "both pinned to cores $CORES ($(taskset -c "$CORES" nproc) of them)"
fi
q="${pin}env QUENBEL_INI=$work/mjpeg.INI $quenbel --console hd.tch -Oq-mjpeg.avi -Xpng"
f="${pin}ffmpeg -v error -y -framerate 30 -i hd%03d.png -c:v mjpeg -q:v $qscale -pix_fmt yuvj420p f-mjpeg.avi"
for round in $(seq "${ROUNDS:-3}"); do
  hyperfine --style basic --warmup 1 --runs "$runs" --export-json "round.$round.json" \
    -n "quenbel png-mjpeg" "$q" -n "ffmpeg png-mjpeg" "$f" > "round.$round.log" 2>&1 || { cat "round.$round.log"; exit 1; }
done

/usr/bin/python3 - <<'PY'
import glob, json, statistics
rounds = [json.load(open(f))["results"] for f in sorted(glob.glob("round.*.json"))]
q = statistics.median(r[0]["mean"] for r in rounds)
o = statistics.median(r[1]["mean"] for r in rounds)
speed_up = statistics.median(r[1]["mean"] / r[0]["mean"] for r in rounds)
each = ", ".join(f"{r[1]['mean'] / r[0]['mean']:.2f}" for r in rounds)
print(f"png-mjpeg: quenbel {q:.3f} s, ffmpeg {o:.3f} s, speed-up {speed_up:.2f} (rounds: {each})")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

psnr() {
  ffmpeg -v info -i "$1" -framerate 30 -i hd%03d.png -frames:v "$pictures" \
    -lavfi "[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR.* average:\([0-9.]*\).*/\1/p'
}
for m in q-mjpeg.avi f-mjpeg.avi; do
  printf '  %-12s %10d bytes   PSNR %s dB\n' "$m" "$(stat -c %s "$m")" "$(psnr "$m")"
done
