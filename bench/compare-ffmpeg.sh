#!/usr/bin/env bash
# quenbel against ffmpeg (and cat) on the same pictures with the same encoder, on hyperfine.
#   bench/compare-ffmpeg.sh BUILD_DIR [RUNS]
# Every case is a pair timed side by side by hyperfine, RUNS times each (3 unless given); the
# cases of a fraction of a second (mjpeg, uncompressed, held 3 against 1, repeats) in
# QUICK_ROUNDS rounds (7 unless set) of 3 runs each, their figure the median of the rounds'.
# The table prints both times and the ratio the goal is stated in. The pictures are 24-bit
# BMPs of a moving test pattern.
#   msvideo1, cinepak  quenbel against ffmpeg on 2 cores (the first two, for both) and on all
#   mjpeg              on 2 cores and on all at the same quality: ffmpeg's -q:v is the qscale
#                      quenbel maps Quality onto, its pixel format quenbel's 4:2:0 (for BMPs
#                      ffmpeg would pick 4:4:4, twice the chroma); sizes and PSNR are printed
#   raw 640, raw 1080  uncompressed frames against cat copying the same picture bytes to one file
#   held3              every picture held 3 frames against holding 1 (msvideo1 and mjpeg), and
#                      against ffmpeg's fps filter (msvideo1)
#   rep10              30 pictures repeated 10 times against the 30 once (mjpeg)
#   rep10-100, -1000   the same with 100 and 1000 pictures
#   memory             peak RSS at 100 and 1000 pictures, quenbel and ffmpeg, on 2 cores and on all
#                      (quenbel's the median of MEMORY_RUNS runs, 5 unless set)
#   src-FORMAT         uncompressed from 100 PPM, raw RGB, text-header PIC (32-bit runs), raw
#                      32-bit and 8-bit BMP pictures (each its own colour table) against the same
#                      job from the 24-bit BMPs
#   split-CODEC        the default split of loaders and encoders against fixed ones
#                      (QUENBEL_ENCODE_THREADS for msvideo1 and mjpeg, QUENBEL_LOAD_THREADS for
#                      uncompressed): the default's time over the best fixed one's
#   raw-*-dd           uncompressed 640 x 480, 1920 x 1080 and 3840 x 2160 against dd copying
#                      the movie quenbel wrote (the same bytes) to the same disk
#   instances          what an encoder instance adds to the peak (Video 1, Motion JPEG) at
#                      640 x 480, 1920 x 1080 and 3840 x 2160: the peak with ENCODERS encoder
#                      threads (4 unless set) less the peak with one, over the threads added
# CASES, when set, is an extended regular expression: only the cases whose label matches run
# (e.g. CASES='^rep10|^split-' ; the labels are those of the table, "memory" and "instances").
# "all" is every core the script may use, and the 2-core cases take the first two of them: pin
# the whole script to time it on 8 cores (taskset -c 0-7 bench/compare-ffmpeg.sh).
# Cinepak is slow in libavcodec (one core, about 2 frames per second at 640 x 480), so its cases
# run once each, without a warm-up run, on CINEPAK_PICTURES pictures (300 unless set; its runs
# between key frames are 12 pictures long); on 2 cores in CINEPAK_ROUNDS rounds (3 unless set),
# as the goal there is a ratio near the 1.92 that 25 runs on two workers allow. Its movie's size and PSNR are printed beside
# ffmpeg's: quenbel starts the encoder afresh at every key frame, ffmpeg keeps one instance.
# Motion JPEG's chroma is the mean of each 2 x 2 block in quenbel, libswscale's bicubic in ffmpeg.
set -euo pipefail
. "$(dirname "$0")/preamble.sh"
bench_start compare-ffmpeg "${1:-}" "${2:-}" hyperfine ffmpeg taskset /usr/bin/time /usr/bin/python3 convert dd

# Moving test pictures, drawn once; 1000 of them for the memory figures, 100 at 1920 x 1080.
ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=30 -frames:v 1000 -pix_fmt bgr24 -c:v bmp pic%03d.BMP
mkdir -p p300 hd
for n in $(seq -f %03g 1 300); do ln pic$n.BMP p300/pic$n.BMP; done
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 100 -pix_fmt bgr24 -c:v bmp hd/hd%03d.BMP
mkdir -p uhd src
ffmpeg -v error -f lavfi -i testsrc2=size=3840x2160:rate=30 -frames:v 20 -pix_fmt bgr24 -c:v bmp uhd/uhd%03d.BMP
printf '.speed 2\nuhd[1-20]\n' > uhd/plain.tch
# The first 100 pictures in the other formats the library reads.
format_sources pic src
printf '.speed 2\npic[1-300]\n' > p300/plain.tch
printf '.speed 2\n.wait 3\npic[1-300]\n' > p300/held.tch
printf '.speed 2\npic[1-30]\n' > p300/p30.tch
cinepak_pictures=${CINEPAK_PICTURES:-300}
printf '.speed 2\npic[1-%d]\n' "$cinepak_pictures" > p300/cinepak.tch
printf '.speed 2\n.rep 10\npic[1-30]\n.endrep\n' > p300/rep10.tch
for n in 100 1000; do printf '.speed 2\n.rep 10\npic[1-%d]\n.endrep\n' $n > rep10-$n.tch; done
printf '.speed 2\nhd[1-100]\n' > hd/plain.tch
printf '.speed 2\npic[1-100]\n' > p100.tch
printf '.speed 2\npic[1-1000]\n' > p1000.tch

quality=6500
qscale=$(( 31 - (29 * quality + 5000) / 10000 ))  # the catalogue's mapping of Quality onto qscale
settings() {  # a settings file that picks one encoder: settings NAME HANDLER
  printf '[Quenbel]\nHandler=%s\nKeyFrameEvery=0\nFlags=0\nQuality=%d\n' "$2" "$quality" > "$1.INI"
}
settings msvideo1 MSVC
settings cinepak cvid
settings mjpeg MJPG
settings rawvideo ""   # an empty handler is no compressor: uncompressed frames

# The first two of the cores the script may use.
two_cores=$(/usr/bin/python3 -c 'import os; c = sorted(os.sched_getaffinity(0)); print(",".join(map(str, c[:2])))')
echo "cores: $(nproc) (2-core cases on cores $two_cores); the machine may be shared: see the load"
uptime
echo "quenbel: $("$quenbel" --version | head -1)"
echo "ffmpeg:  $(ffmpeg -version | head -1)"
echo "mjpeg and cinepak quality $quality = ffmpeg -q:v $qscale"
echo

wanted() { [[ -z "${CASES:-}" || "$1" =~ $CASES ]]; }
results=()
compare() {  # compare LABEL KIND QUENBEL_COMMAND OTHER_NAME OTHER_COMMAND
  wanted "$1" || return 0
  # KIND "speed-up" prints other / quenbel (above 1: quenbel faster); "ratio" quenbel / other.
  # `case_rounds` hyperfine calls of `case_runs` runs each: the figure is the median of the
  # rounds' figures, each from a pair timed seconds apart, so that the machine's drift over a
  # case weighs on both sides alike.
  local label=$1 round
  for round in $(seq "${case_rounds:-1}"); do
    hyperfine --style basic --warmup "${warmup:-1}" --runs "${case_runs:-$runs}" --export-json "$label.$round.json" \
      -n "quenbel $label" "$3" -n "$4 $label" "$5" > "$label.log" 2>&1 ||
      { cat "$label.log"; exit 1; }
  done
  results+=("$label:$2:$4")
}
q() { echo "env QUENBEL_INI=$work/$1.INI $quenbel --console $2 -O$3"; }
two="taskset -c $two_cores"

pictures300=p300/pic%03d.BMP
for codec in msvideo1 cinepak; do
  chart=p300/plain.tch frames=300 quality_flag= warmup=1 case_runs= rounds_2cores=
  [ $codec = cinepak ] && chart=p300/cinepak.tch frames=$cinepak_pictures quality_flag="-q:v $qscale" warmup=0 case_runs=1 \
    rounds_2cores=${CINEPAK_ROUNDS:-3}
  ff="ffmpeg -v error -y -framerate 30 -i $pictures300 -frames:v $frames -c:v $codec $quality_flag f-$codec.avi"
  case_rounds=$rounds_2cores compare "$codec-2cores" speed-up "$two $(q $codec $chart q-$codec.avi)" ffmpeg "$two $ff"
  compare "$codec-all" speed-up "$(q $codec $chart q-$codec.avi)" ffmpeg "$ff"
done
# Cases of well under a second swing most with the machine: they are timed in rounds.
warmup=1 case_runs=3 case_rounds=${QUICK_ROUNDS:-7}
ff_mjpeg="ffmpeg -v error -y -framerate 30 -i $pictures300 -c:v mjpeg -q:v $qscale -pix_fmt yuvj420p f-mjpeg.avi"
compare mjpeg-2cores speed-up "$two $(q mjpeg p300/plain.tch q-mjpeg.avi)" ffmpeg "$two $ff_mjpeg"
compare mjpeg-all speed-up "$(q mjpeg p300/plain.tch q-mjpeg.avi)" ffmpeg "$ff_mjpeg"
compare raw-640 ratio "$(q rawvideo p300/plain.tch q-raw.avi)" cat "cat p300/pic*.BMP > cat-640.bin"
compare raw-1080 ratio "$(q rawvideo hd/plain.tch q-raw-hd.avi)" cat "cat hd/hd*.BMP > cat-1080.bin"
compare held3-vs-1 ratio "$(q msvideo1 p300/held.tch q-held.avi)" "quenbel-held1" "$(q msvideo1 p300/plain.tch q-plain.avi)"
compare held3-vs-1-mjpeg ratio "$(q mjpeg p300/held.tch q-held-j.avi)" "quenbel-held1" "$(q mjpeg p300/plain.tch q-plain-j.avi)"
case_runs= case_rounds= compare held3 speed-up "$(q msvideo1 p300/held.tch q-held.avi)" ffmpeg \
  "ffmpeg -v error -y -framerate 10 -i $pictures300 -vf fps=30 -c:v msvideo1 f-held.avi"
compare rep10-vs-once ratio "$(q mjpeg p300/rep10.tch q-rep.avi)" "quenbel-once" "$(q mjpeg p300/p30.tch q-once.avi)"
compare rep10-100 ratio "$(q mjpeg rep10-100.tch q-rep100.avi)" "quenbel-once" "$(q mjpeg p100.tch q-once100.avi)"
compare rep10-1000 ratio "$(q mjpeg rep10-1000.tch q-rep1000.avi)" "quenbel-once" "$(q mjpeg p1000.tch q-once1000.avi)"

for s in ppm:p:ppm rgb:r:rgb pic:t:pic raw32:w:raw bmp8:e:BMP; do
  IFS=: read -r label letter extension <<< "$s"
  compare "src-$label" ratio "$(q rawvideo "src/$letter.tch -X$extension" q-src.avi)" "from-bmp24" \
    "$(q rawvideo "src/b.tch -XBMP" q-src-b.avi)"
done
# dd copies the movie that quenbel writes: the very bytes, to the same disk.
for size in 640:p300 1080:hd 4k:uhd; do
  IFS=: read -r label folder <<< "$size"
  wanted "raw-$label-dd" || continue
  eval "$(q rawvideo "$folder/plain.tch" "q-raw-$label.avi")" 2> /dev/null
  case_rounds=${DD_ROUNDS:-3} compare "raw-$label-dd" ratio "$(q rawvideo "$folder/plain.tch" "q-raw-$label.avi")" dd \
    "dd if=q-raw-$label.avi of=dd-$label.bin bs=4M status=none"
done
case_rounds= case_runs=

# The default split against fixed ones, in QUICK_ROUNDS rounds for the quick cases: every
# command once in each hyperfine call, so that the machine's drift weighs on each alike.
cores=$(nproc)
splits=()
split_case() {  # split_case CODEC CHART VARIABLE VALUE...
  local codec=$1 chart=$2 variable=$3 round value
  wanted "split-$codec" || return 0
  shift 3
  local commands=(-n default "$(q "$codec" "$chart" "q-split-$codec.avi")")
  for value in $(printf '%s\n' "$@" | awk '$1 >= 0' | sort -nu); do
    commands+=(-n "$variable=$value" "env $variable=$value $(q "$codec" "$chart" "q-split-$codec.avi")")
  done
  for round in $(seq "${split_rounds:-1}"); do
    hyperfine --style basic --warmup 1 --runs "${split_runs:-3}" --export-json "split-$codec.$round.json" \
      "${commands[@]}" > "split-$codec.log" 2>&1 || { cat "split-$codec.log"; exit 1; }
  done
  splits+=("$codec")
}
split_case msvideo1 p300/plain.tch QUENBEL_ENCODE_THREADS $((cores / 2)) $((cores - 1)) "$cores" $((cores + 1))
split_rounds=${QUICK_ROUNDS:-7} split_case mjpeg p300/plain.tch QUENBEL_ENCODE_THREADS $((cores / 2)) \
  $((cores - 2)) $((cores - 1)) "$cores" $((cores + 2))
split_rounds=${QUICK_ROUNDS:-7} split_case rawvideo p300/plain.tch QUENBEL_LOAD_THREADS 0 1 2 4 "$cores"

/usr/bin/python3 - "${splits[@]}" <<'PY'
import glob, json, statistics, sys
# A shared machine only ever adds time: beside the medians of the rounds' means, the fastest run
# of each command over all rounds.
print("the default split against the best fixed one (median of the rounds' means; fastest run), s:")
for codec in sys.argv[1:]:
    rounds = [json.load(open(f))["results"] for f in sorted(glob.glob(f"split-{codec}.*.json"))]
    names = [r["command"] for r in rounds[0]]
    for kind, figure in (("mean", lambda i: statistics.median(r[i]["mean"] for r in rounds)),
                         ("fastest", lambda i: min(r[i]["min"] for r in rounds))):
        times = {n: figure(i) for i, n in enumerate(names)}
        fixed = {n: t for n, t in times.items() if n != "default"}
        best = min(fixed, key=fixed.get)
        table = "  ".join(f"{n} {t:.3f}" for n, t in times.items())
        print(f"  split-{codec:<9} {kind:<8} {table}")
        print(f"  split-{codec:<9} {kind:<8} default / best fixed ({best}) ratio "
              f"{times['default'] / fixed[best]:.3f}  rounds {len(rounds)}")
PY
echo

/usr/bin/python3 - "${results[@]}" <<'PY'
import glob, json, statistics, sys
print(f"{'case':<16}{'quenbel s':>11}{'other s':>11}  {'other':<14}{'figure':>18}  rounds")
for item in sys.argv[1:]:
    label, kind, other = item.split(":")
    rounds = [json.load(open(f))["results"] for f in sorted(glob.glob(f"{label}.*.json"))]
    q = statistics.median(r[0]["mean"] for r in rounds)
    o = statistics.median(r[1]["mean"] for r in rounds)
    if kind == "speed-up":
        figure = f"speed-up {statistics.median(r[1]['mean'] / r[0]['mean'] for r in rounds):.2f}"
    else:
        figure = f"ratio {statistics.median(r[0]['mean'] / r[1]['mean'] for r in rounds):.2f}"
    print(f"{label:<16}{q:>11.3f}{o:>11.3f}  {other:<14}{figure:>18}  {len(rounds)}")
PY

echo
echo "cinepak ($cinepak_pictures pictures) and mjpeg (300) movies: size and PSNR against the pictures"
psnr() {  # psnr MOVIE PICTURES
  ffmpeg -v info -i "$1" -framerate 30 -i "$pictures300" -frames:v "$2" \
    -lavfi "[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR.* average:\([0-9.]*\).*/\1/p'
}
for m in q-cinepak.avi f-cinepak.avi q-mjpeg.avi f-mjpeg.avi; do
  [ -e "$m" ] || continue
  count=300
  case $m in *cinepak*) count=$cinepak_pictures ;; esac
  printf '  %-14s %10d bytes   PSNR %s dB\n' "$m" "$(stat -c %s "$m")" "$(psnr "$m" "$count")"
done

echo
echo "peak memory (max RSS, KiB; quenbel's the median of ${MEMORY_RUNS:-5} runs):"
rss() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}'; }
# quenbel's peak moves by some percent from run to run with how the threads meet: the median of
# MEMORY_RUNS (5 unless set); ffmpeg's, on one thread, holds still.
median_rss() {
  for _ in $(seq "${MEMORY_RUNS:-5}"); do rss "$@"; done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
memory_cores="2 all"
wanted memory || memory_cores=
for cores in $memory_cores; do
  pin=
  [ $cores = 2 ] && pin=$two
  for codec in msvideo1 mjpeg; do
    extra=
    [ $codec = mjpeg ] && extra="-q:v $qscale -pix_fmt yuvj420p"
    declare -A mem=()
    for count in 100 1000; do
      mem[q$count]=$(QUENBEL_INI=$work/$codec.INI median_rss $pin "$quenbel" --console p$count.tch -Om$count.avi)
      mem[f$count]=$(rss $pin ffmpeg -v error -y -framerate 30 -i pic%03d.BMP -frames:v $count -c:v $codec $extra fm$count.avi)
      printf '  %-3s cores %-8s %4d pictures: quenbel %7d   ffmpeg %7d\n' "$cores" "$codec" "$count" "${mem[q$count]}" "${mem[f$count]}"
    done
    awk -v c=$codec -v n=$cores -v a="${mem[q100]}" -v b="${mem[q1000]}" -v f="${mem[f1000]}" \
      'BEGIN { printf "  %-3s cores %-8s quenbel 1000 / 100 pictures %.3f; quenbel / ffmpeg at 1000 %.2f\n", n, c, b / a, b / f }'
  done
done

echo
encoders=${ENCODERS:-4}
echo "encoder instances (max RSS, KiB, medians of ${MEMORY_RUNS:-5} runs on all cores): one encoder thread against $encoders"
# The queue of pictures waiting for the encoders is bounded in bytes, not by the thread count, and
# is full on both sides at these sizes: the difference is the instances and the pictures they
# encode at the time.
# Video 1 with a key frame every 5 pictures: the 20 pictures at 4K are then 4 runs, enough for
# 4 instances (Video 1's own interval makes 2 runs of them, and only 2 instances start).
printf '[Quenbel]\nHandler=MSVC\nKeyFrameEvery=5\nFlags=4\nQuality=%d\n' "$quality" > msvideo1-k5.INI
instance_sizes="640x480:p300/p30.tch 1920x1080:hd/plain.tch 3840x2160:uhd/plain.tch"
wanted instances || instance_sizes=
for size in $instance_sizes; do
  IFS=: read -r label chart <<< "$size"
  for codec in msvideo1 mjpeg; do
    ini=$work/$codec.INI
    [ "$codec" = msvideo1 ] && ini=$work/msvideo1-k5.INI
    one=$(QUENBEL_INI=$ini QUENBEL_ENCODE_THREADS=1 median_rss "$quenbel" --console "$chart" -Oi.avi)
    more=$(QUENBEL_INI=$ini QUENBEL_ENCODE_THREADS=$encoders median_rss "$quenbel" --console "$chart" -Oi.avi)
    awk -v s="$label" -v c="$codec" -v a="$one" -v b="$more" -v n="$encoders" \
      'BEGIN { printf "  %-9s %-8s 1 thread %7d   %d threads %7d   each instance %6.1f MB\n", s, c, a, n, b, (b - a) / (n - 1) / 1024 }'
  done
done
