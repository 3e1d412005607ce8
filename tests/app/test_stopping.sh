#!/usr/bin/env bash
# SIGINT and SIGTERM at every stage of a batch run: reading and counting a chart of a billion
# frames, the pre-check, the wait for a missing picture, a slow conversion, and the window's batch
# mode, converting and checking that the movie is none of the inputs. Each run must end with exit 130 well within the bound below, leave a movie that ffprobe
# reads with the frames written so far, and with -R delete exactly the pictures in the movie. A
# file-size limit (ulimit -f) must end as a full disk does. Prints each stop's time.
# Usage: stopping_test.sh QUENBEL WORK_DIRECTORY
set -u
quenbel=$1
work=$2
# "without-window" in a build without the window module: its cases are left out.
window=${3:-with-window}
. "$(dirname "$0")/../support/test_preamble.sh"
enter_scratch "$work"

# A run that has not ended this long after the signal hangs: the encoders drain their queue, or a
# walk of the chart goes on. The stops measured here take about a second.
bound_ms=10000

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# interrupt NAME SIGNAL DELAY COMMAND...: starts COMMAND in the background, sends SIGNAL after
# DELAY seconds, and checks that it exits 130 within the bound. Leaves $stop_ms.
interrupt() {
  local name=$1 signal=$2 delay=$3
  shift 3
  "$@" 2>"$name.err" &
  local pid=$!
  sleep "$delay"
  local sent
  sent=$(now_ms)
  kill "-$signal" "$pid" 2>/dev/null || fail "$name: the run ended before the signal: $(cat "$name.err")"
  local waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt "$bound_ms" ]; do
    sleep 0.02
    waited=$(($(now_ms) - sent))
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$name: still running ${bound_ms} ms after SIG$signal"
    kill -KILL "$pid"
  fi
  wait "$pid"
  local status=$?
  stop_ms=$(($(now_ms) - sent))
  echo "$name: SIG$signal, exit $status after $stop_ms ms"
  [ "$status" -eq 130 ] || fail "$name: exit $status, not 130: $(cat "$name.err")"
}

# packets MOVIE: the movie's pictures (non-empty chunks) as ffprobe reads them, or "unreadable".
packets() {
  local listed
  listed=$(ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$1") || {
    echo unreadable
    return
  }
  awk '$1 > 0' <<<"$listed" | wc -l
}

# Small pictures for the long charts, noisy ones that Cinepak encodes slowly (about 2 s of one
# core a frame at 640 x 360) for the conversions.
ffmpeg -v error -f lavfi -i "color=c=blue:s=16x16" -frames:v 1 -pix_fmt bgr24 small001.bmp ||
  { echo "cannot make pictures with ffmpeg"; exit 1; }
ffmpeg -v error -f lavfi -i "testsrc2=size=640x360:rate=30,noise=alls=40:allf=t" -frames:v 12 -pix_fmt bgr24 \
  -start_number 1 noisy%03d.bmp || { echo "cannot make pictures with ffmpeg"; exit 1; }
printf '[Quenbel]\nHandler=DIB \n' >settings.INI

# Reading: 150 MB of comment before a billion frames take a good part of a second to read.
{ printf '/*'; head -c 150000000 /dev/zero | tr '\0' x; printf '*/\n.rep 32767\n.rep 32767\nsmall001\n.endrep\n.endrep\n'; } >read.tch
rm -f read.avi
interrupt read INT 0.15 "$quenbel" --console read.tch -Xbmp -Oread.avi
rm -f read.tch

# Counting: 32767 x 32767 frames of one picture; the count is instant, the movie grows until the
# signal.
printf '.rep 32767\n.rep 32767\nsmall001\n.endrep\n.endrep\n' >billion.tch
for signal in INT TERM; do
  interrupt "count-$signal" "$signal" 1 "$quenbel" --console billion.tch -Xbmp -Obillion.avi
  n=$(packets billion.avi)
  [ "$n" != unreadable ] && [ "$n" -gt 0 ] || fail "count-$signal: the movie holds '$n' pictures"
  rm -f billion.avi  # a hundred megabytes a second
done

# The pre-check: the missing picture comes after a billion frames that are all there.
printf '.rep 32767\n.rep 32767\nsmall001\n.endrep\n.endrep\nmissing\n' >precheck.tch
rm -f precheck.avi
interrupt precheck INT 1 "$quenbel" --console precheck.tch -Xbmp -Oprecheck.avi
[ ! -e precheck.avi ] || fail "precheck: a movie was written"

# Waiting for a missing picture with -R: the pictures written are deleted, the one after stays.
cp noisy001.bmp w001.bmp
cp noisy002.bmp w002.bmp
printf 'w[1-3]\n' >wait.tch
interrupt wait TERM 1.5 "$quenbel" --console wait.tch -Xbmp -Owait.avi -R
[ "$(packets wait.avi)" = 2 ] || fail "wait: the movie holds $(packets wait.avi) pictures, not 2"
[ ! -e w001.bmp ] && [ ! -e w002.bmp ] || fail "wait: the pictures written were not deleted"

# A slow conversion on four encoders: one run of twelve key-frame-spaced frames would take half
# a minute to drain. -R deletes exactly the pictures whose frames are in the movie.
printf '[Quenbel]\nHandler=cvid\n' >settings.INI
printf 'c[1-12]\n' >slow.tch
for signal in INT TERM; do
  for i in $(seq -w 1 12); do cp "noisy0$i.bmp" "c0$i.bmp"; done
  interrupt "convert-$signal" "$signal" 4 env QUENBEL_ENCODE_THREADS=4 "$quenbel" --console slow.tch -Xbmp \
    -Oslow.avi -R
  n=$(packets slow.avi)
  left=$(ls c0*.bmp 2>/dev/null | wc -l)
  [ "$n" != unreadable ] || fail "convert-$signal: ffprobe cannot read the movie"
  [ "$n" != unreadable ] && [ $((n + left)) -eq 12 ] ||
    fail "convert-$signal: $n pictures in the movie, but $((12 - left)) deleted"
  echo "convert-$signal: $n of 12 frames written"
done

if [ "$window" = with-window ]; then
  # The window's batch mode: SIGTERM closes the window, which stops the run as closing it does.
  for i in $(seq -w 1 12); do cp "noisy0$i.bmp" "c0$i.bmp"; done
  rm -f window.avi
  mkdir -m 700 runtime
  interrupt window TERM 4 env DISPLAY=:0 QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" \
    QUENBEL_ENCODE_THREADS=4 "$quenbel" slow.tch -Xbmp -Owindow.avi
  [ "$(packets window.avi)" != unreadable ] || fail "window: ffprobe cannot read the movie"

  # The window's batch mode again, in the check that the movie is no input: 200 ranges of 32767
  # names, each looked up since the movie is already there, take about a minute. Nothing is opened
  # before the check ends, so the earlier movie stays as it was.
  for i in $(seq 0 199); do printf 'p%d_[1-32767]\n' "$i"; done >names.tch
  printf 'an earlier movie' >names.avi
  interrupt window-check TERM 1 env DISPLAY=:0 QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" \
    "$quenbel" names.tch -Xbmp -Onames.avi -W
  [ "$(cat names.avi)" = "an earlier movie" ] || fail "window-check: the earlier movie was changed"
fi

# A second Ctrl-C ends the program at once, by the signal's own default action, while the first
# is still closing the movie.
for i in $(seq -w 1 12); do cp "noisy0$i.bmp" "c0$i.bmp"; done
QUENBEL_ENCODE_THREADS=4 "$quenbel" --console slow.tch -Xbmp -Otwice.avi 2>twice.err &
pid=$!
sleep 4
kill -INT "$pid"
sleep 0.01
kill -INT "$pid" 2>/dev/null
wait "$pid"
status=$?
[ "$status" -eq 130 ] || fail "twice: exit $status, not 130: $(cat twice.err)"

if [ "$window" = with-window ]; then
  # The same in the window, where the interrupts come through the event loop, also the second one
  # while the run closes its movie.
  for i in $(seq -w 1 12); do cp "noisy0$i.bmp" "c0$i.bmp"; done
  env DISPLAY=:0 QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" QUENBEL_ENCODE_THREADS=4 \
    "$quenbel" slow.tch -Xbmp -Owindow-twice.avi 2>window-twice.err &
  pid=$!
  sleep 4
  kill -TERM "$pid"
  sleep 0.3  # while the encoders finish what they can
  kill -TERM "$pid" 2>/dev/null
  wait "$pid"
  status=$?
  [ "$status" -eq 130 ] || fail "window-twice: exit $status, not 130: $(cat window-twice.err)"
fi

# A file-size limit: the write fails as on a full disk, with the message and exit 1.
printf '[Quenbel]\nHandler=DIB \n' >settings.INI
printf '.wait 1\nnoisy[1-12]\n' >limit.tch
(ulimit -f 1024 && exec "$quenbel" --console limit.tch -Xbmp -Olimit.avi) 2>limit.err
status=$?
[ "$status" -eq 1 ] || fail "ulimit -f: exit $status, not 1: $(cat limit.err)"
grep -q 'AVIStreamWrite: .*(FILEWRITE' limit.err || fail "ulimit -f: no write failure told: $(cat limit.err)"

finish stopping
