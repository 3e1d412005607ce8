#!/usr/bin/env bash
# The example chart as Matroska, MP4 and QuickTime movies, judged from outside: ffprobe reads
# the container, codec, picture count and duration the chart gives; ffmpeg decodes FFV1 to the
# uncompressed AVI's pixels; mpv and GStreamer play the H.264 MP4 for the chart's length; a
# compressor the container cannot hold is refused; 8-bit BMPs with their own colour tables keep
# their colours in an uncompressed AVI.
# Usage: test_containers.sh QUENBEL MAKE_EXAMPLE_PICTURES ANIM_TCH
set -uo pipefail
quenbel=$1 generator=$2 chart=$3
. "$(dirname "$0")/../support/test_preamble.sh"
enter_scratch
use_example "$generator" "$chart"

# The chart: 178 movie frames at 30 per second, one line per picture in its running order.
pictures=$("$quenbel" --list anim.tch | wc -l)
[ "$pictures" -gt 100 ] || fail "--list gives $pictures pictures"
seconds=$(awk 'BEGIN { printf "%.3f", 178 / 30 }')
near() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; exit !(d < 0.01 && d > -0.01) }'; }

"$quenbel" anim.tch -Ostored.avi --codec=DIB 2> err.txt || fail "stored.avi: $(cat err.txt)"

# Matroska with FFV1.
"$quenbel" anim.tch -Oanim.mkv --codec=FFV1 2> err.txt || fail "anim.mkv: $(cat err.txt)"
entry() { ffprobe -v error -select_streams v:0 -show_entries "$1" -of default=nw=1:nk=1 "${@:2}"; }
[ "$(entry format=format_name anim.mkv)" = "matroska,webm" ] || fail "anim.mkv: format $(entry format=format_name anim.mkv)"
[ "$(entry stream=codec_name anim.mkv)" = ffv1 ] || fail "anim.mkv: codec $(entry stream=codec_name anim.mkv)"
[ "$(entry stream=nb_read_frames anim.mkv -count_frames)" = "$pictures" ] ||
  fail "anim.mkv: $(entry stream=nb_read_frames anim.mkv -count_frames) pictures, not $pictures"
near "$(entry format=duration anim.mkv)" "$seconds" || fail "anim.mkv: duration $(entry format=duration anim.mkv), not $seconds"
# Every picture as the uncompressed AVI holds it (which ends with the last one written again).
frame_sums() { ffmpeg -v error -i "$1" -fps_mode passthrough -pix_fmt rgb24 -f framemd5 - | grep -v '^#' | awk -F, '{ print $NF }'; }
frame_sums stored.avi | head -n "$pictures" > stored.sums
frame_sums anim.mkv > mkv.sums
[ "$(wc -l < mkv.sums)" -eq "$pictures" ] && cmp -s stored.sums mkv.sums || fail "anim.mkv: pictures differ from stored.avi's"
# GStreamer decodes the same pictures.
timeout 60 gst-launch-1.0 -q filesrc location=anim.mkv ! decodebin ! videoconvert ! video/x-raw,format=RGB \
  ! filesink location=mkv-gst.rgb > gst.txt 2>&1 || fail "anim.mkv: GStreamer cannot play it: $(cat gst.txt)"
ffmpeg -v error -i anim.mkv -fps_mode passthrough -f rawvideo -pix_fmt rgb24 mkv-ffmpeg.rgb
cmp -s mkv-gst.rgb mkv-ffmpeg.rgb || fail "anim.mkv: GStreamer's pictures differ from ffmpeg's"
mediainfo --Inform='General;%Encoded_Application%' anim.mkv | grep -q '^quenbel ' || fail "anim.mkv: writing application $(mediainfo --Inform='General;%Encoded_Application%' anim.mkv)"

# MP4 with H.264: played by mpv and GStreamer for the chart's length.
"$quenbel" anim.tch -Oanim.mp4 --codec=H264 2> err.txt || fail "anim.mp4: $(cat err.txt)"
[ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,nb_frames -of csv=p=0 anim.mp4)" = "h264,$pictures" ] ||
  fail "anim.mp4: $(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,nb_frames -of csv=p=0 anim.mp4)"
mpv_says=$(timeout 60 mpv --no-config --vo=null --ao=null --untimed --term-playing-msg='LENGTH=${=duration}' anim.mp4 2>&1)
length=$(sed -n 's/.*LENGTH=\([0-9.]*\).*/\1/p' <<< "$mpv_says" | head -1)
near "${length:-0}" "$seconds" || fail "anim.mp4: mpv gives the length '${length}': $mpv_says"
grep -q 'End of file' <<< "$mpv_says" || fail "anim.mp4: mpv did not play to the end: $mpv_says"
gst=$(gst-discoverer-1.0 anim.mp4 2>&1)
gst_duration=$(sed -n 's/^ *Duration: \([0-9]*\):\([0-9]*\):\([0-9.]*\).*/\1 \2 \3/p' <<< "$gst" | head -1 |
               awk '{ printf "%.6f", $1 * 3600 + $2 * 60 + $3 }')
near "${gst_duration:-0}" "$seconds" || fail "anim.mp4: GStreamer gives the duration '$gst_duration': $gst"
timeout 60 gst-launch-1.0 -q filesrc location=anim.mp4 ! decodebin ! videoconvert ! video/x-raw,format=RGB \
  ! filesink location=gst.rgb > gst.txt 2>&1 || fail "anim.mp4: GStreamer cannot play it: $(cat gst.txt)"
[ "$(( $(stat -c %s gst.rgb) / (320 * 240 * 3) ))" -eq "$pictures" ] || fail "anim.mp4: GStreamer shows $(( $(stat -c %s gst.rgb) / (320 * 240 * 3) )) pictures"
ffprobe -v error -show_entries format_tags=encoder -of csv=p=0 anim.mp4 | grep -q '^quenbel ' || fail "anim.mp4: encoder tag"

# QuickTime with Motion JPEG, in any letter case.
"$quenbel" anim.tch -OAnim.MOV --codec=MJPG 2> err.txt || fail "Anim.MOV: $(cat err.txt)"
[ "$(entry format=format_name Anim.MOV)" = "mov,mp4,m4a,3gp,3g2,mj2" ] || fail "Anim.MOV: $(entry format=format_name Anim.MOV)"
near "$(entry format=duration Anim.MOV)" "$seconds" || fail "Anim.MOV: duration $(entry format=duration Anim.MOV)"

# A compressor the container cannot hold: a message naming both, exit 1, no file.
"$quenbel" anim.tch -Oanim-msvc.mp4 --codec=MSVC 2> err.txt
status=$?
[ "$status" -eq 1 ] || fail "MSVC in MP4: exit $status"
grep -q 'MP4' err.txt && grep -q 'Microsoft Video 1' err.txt || fail "MSVC in MP4: $(cat err.txt)"
[ ! -e anim-msvc.mp4 ] || fail "MSVC in MP4: a file was created"

# A pipe: MP4, QuickTime and AVI cannot be finished there and are refused before any picture is
# read (exit 1, the pipe named); Matroska streams into it whole.
for ext in mp4 mov avi; do
  mkfifo "pipe.$ext"
  timeout 60 "$quenbel" anim.tch -Opipe.$ext --codec=MJPG 2> err.txt
  status=$?
  [ "$status" -eq 1 ] || fail "$ext to a pipe: exit $status"
  grep -q "pipe.$ext is a pipe" err.txt || fail "$ext to a pipe: $(cat err.txt)"
done
mkfifo pipe.mkv
cat pipe.mkv > piped.mkv &
reader=$!
timeout 120 "$quenbel" anim.tch -Opipe.mkv --codec=FFV1 2> err.txt || fail "mkv to a pipe: $(cat err.txt)"
wait "$reader"
[ "$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 piped.mkv)" = "$pictures" ] ||
  fail "mkv to a pipe: $(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 piped.mkv)"

# Two 8-bit BMPs, green and white, then brown and white: each frame in its own colours.
/usr/bin/python3 - <<'PY' || fail "cannot draw the 8-bit pictures (python3-pil)"
from PIL import Image
for name, ground in (('pal001.BMP', (60, 150, 30)), ('pal002.BMP', (120, 100, 60))):
    im = Image.new('P', (64, 48), 0)
    im.putpalette(list(ground) + [255, 255, 255] + [0, 0, 0] * 254)
    im.paste(1, (20, 12, 44, 36))
    im.save(name)
PY
printf 'pal001\npal002\n' > pal.tch
colours() {
  python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
size = 64 * 48 * 3
for f in range(len(data) // size):
    frame = data[f * size:(f + 1) * size]
    counts = {}
    for i in range(0, size, 3):
        counts[tuple(frame[i:i + 3])] = counts.get(tuple(frame[i:i + 3]), 0) + 1
    print(sorted(counts.items()))' "$1"
}
expected="[((60, 150, 30), 2496), ((255, 255, 255), 576)]
[((120, 100, 60), 2496), ((255, 255, 255), 576)]"
"$quenbel" pal.tch -Opal.avi --codec=DIB 2> err.txt || fail "pal.avi: $(cat err.txt)"
ffmpeg -v error -i pal.avi -f rawvideo -pix_fmt rgb24 pal.rgb
[ "$(colours pal.rgb)" = "$expected" ] || fail "pal.avi: the frames' colours are $(colours pal.rgb)"
# GStreamer passes the palette changes over; a compressor's 24-bit frames keep the colours there too.
"$quenbel" pal.tch -Opal-ffv1.avi --codec=FFV1 2> err.txt || fail "pal-ffv1.avi: $(cat err.txt)"
timeout 60 gst-launch-1.0 -q filesrc location=pal-ffv1.avi ! decodebin ! videoconvert ! video/x-raw,format=RGB \
  ! filesink location=pal-gst.rgb > gst.txt 2>&1 || fail "pal-ffv1.avi: GStreamer cannot play it: $(cat gst.txt)"
[ "$(colours pal-gst.rgb)" = "$expected" ] || fail "pal-ffv1.avi: GStreamer shows the colours $(colours pal-gst.rgb)"

finish containers
