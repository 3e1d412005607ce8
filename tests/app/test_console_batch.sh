#!/usr/bin/env bash
# quenbel --console CHART -OMOVIE: 0 when the movie was written, 1 when it was not, 130 when
# interrupted while it waits for a picture; messages on stderr; the movie readable each time.
# Usage: test_console_batch.sh QUENBEL MAKE_EXAMPLE_PICTURES ANIM_TCH
set -uo pipefail
quenbel=$1 generator=$2 chart=$3
. "$(dirname "$0")/../support/test_preamble.sh"
enter_scratch
use_example "$generator" "$chart"

# The example converts; its stretches add up to 178 movie frames at 30 per second.
"$quenbel" anim.tch -Oanim.avi 2> err.txt
status=$?
[ "$status" -eq 0 ] || fail "example: exit $status, stderr: $(cat err.txt)"
# stderr is no terminal here: the one line that tells what was written, nothing else.
[ "$(wc -l < err.txt)" -eq 1 ] || fail "example: stderr not one line: $(cat err.txt)"
bytes=$(stat -c %s anim.avi)
grep -qx "quenbel: anim.avi を書き出しました: 178 フレーム, 5.93 秒, $bytes バイト, Microsoft Video 1 (MSVC)" err.txt ||
  fail "example: summary line: $(cat err.txt)"
probe=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate,nb_frames,width,height \
        -of csv=p=0 anim.avi)
[ "$probe" = "320,240,30/1,178" ] || fail "example: ffprobe says '$probe'"

# A missing picture: the pre-check tells, no movie, exit 1; the log has the line.
mv ball007.BMP hidden.BMP
"$quenbel" --console anim.tch -Omissing.avi 2> err.txt
status=$?
[ "$status" -eq 1 ] || fail "missing: exit $status"
grep -q 'ball007.BMP)を開けません' err.txt || fail "missing: stderr: $(cat err.txt)"
[ ! -e missing.avi ] || fail "missing: a movie was written"
[ -s quenbel.log ] || fail "missing: no quenbel.log"

# Waiting for it with -W, then SIGINT: exit 130, the movie so far closed and readable.
"$quenbel" --console anim.tch -Owaited.avi -W 2> err.txt &
pid=$!
sleep 1.5
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" -eq 130 ] || fail "interrupt: exit $status, stderr: $(cat err.txt)"
packets=$(ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 waited.avi | awk '$1 > 0' | wc -l)
# title and ball001 to ball006 were written before the wait for ball007.
[ "$packets" -eq 7 ] || fail "interrupt: $packets pictures in the movie, expected 7"

# A bit-stream PIC whose data ends after its first row: read, with the warning on stderr under the
# program's name and nothing on stdout. Its one run covers the 4 x 4 picture's first row (length 5:
# bits 1 0 10); the rows after it take bits the file does not have.
printf 'PIC\x1a\x00\x00\x00\x00\x0f\x00\x04\x00\x04\xa0' >short001.pic
printf 'short001.pic\n' >short.tch
"$quenbel" --console short.tch -Oshort.avi >out.txt 2>err.txt
status=$?
[ "$status" -eq 0 ] || fail "short PIC: exit $status, stderr: $(cat err.txt)"
[ -s out.txt ] && fail "short PIC: stdout: $(cat out.txt)"
grep -q '^Quenbel: .*short001.pic: file read error: .*3 of its 4 rows' err.txt || fail "short PIC: stderr: $(cat err.txt)"

# A movie over the chart or over one of its pictures: refused with both named, the input intact.
mv hidden.BMP ball007.BMP
cp anim.tch anim-before.tch
cp ball003.BMP ball003-before.BMP
for output in anim.tch ./ball003.BMP; do
  "$quenbel" --console anim.tch "-O$output" 2> err.txt
  status=$?
  [ "$status" -eq 1 ] || fail "over $output: exit $status"
  grep -q "the movie $output is the .*${output#./}" err.txt || fail "over $output: stderr: $(cat err.txt)"
done
cmp -s anim.tch anim-before.tch || fail "over the chart: the chart changed"
cmp -s ball003.BMP ball003-before.BMP || fail "over a picture: the picture changed"

# An unreadable chart: exit 1 with the message.
"$quenbel" --console no-such-chart -Ox.avi 2> err.txt
status=$?
[ "$status" -eq 1 ] || fail "chart: exit $status"
grep -q 'no-such-chartの読み込みに失敗しました。' err.txt || fail "chart: stderr: $(cat err.txt)"

finish "console batch"
