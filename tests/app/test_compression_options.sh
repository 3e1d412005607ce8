#!/usr/bin/env bash
# --codec, --quality, --key-frames and --data-rate of one run, seen from outside: ffprobe reads
# what the movie was compressed with, the settings file stays as it was, bad words exit 2.
# Usage: test_compression_options.sh QUENBEL
set -uo pipefail
quenbel=$1
. "$(dirname "$0")/../support/test_preamble.sh"
enter_scratch

# Eight 64 x 48 pictures, each with a white block in another place.
/usr/bin/python3 - <<'PY' || { echo "cannot draw the pictures (python3-pil)" >&2; exit 1; }
from PIL import Image, ImageDraw
for i in range(1, 9):
    im = Image.new('RGB', (64, 48), (20 * i, 100, 200 - 20 * i))
    ImageDraw.Draw(im).rectangle([i * 5, 8, i * 5 + 12, 30], fill=(255, 255, 255))
    im.save('a%03d.BMP' % i)
PY
printf 'a%03d\n' 1 2 3 4 5 6 7 8 > anim.tch
settings=$'[Quenbel]\nHandler=MSVC\nQuality=6500\nKeyFrameEvery=7\nFlags=0\n'
printf '%s' "$settings" > "$QUENBEL_INI"

codec_of() { ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$1"; }
key_positions() {
  ffprobe -v error -select_streams v:0 -show_entries packet=pts,flags -of csv=p=0 "$1" |
    awk -F, '$2 ~ /K/ { printf "%s ", $1 }'
}

# The settings' Microsoft Video 1 unless the command line says otherwise.
"$quenbel" anim -Osettings.avi 2> err.txt || fail "settings' codec: $(cat err.txt)"
[ "$(codec_of settings.avi)" = msvideo1 ] || fail "settings' codec: ffprobe says $(codec_of settings.avi)"

# A code as --list-codecs prints it, glued on or as the next word, any case.
for words in "--codec=MJPG" "--codec MJPG" "--CODEC=mjpg"; do
  # shellcheck disable=SC2086
  "$quenbel" anim -Ocodec.avi $words 2> err.txt || fail "$words: exit $?, $(cat err.txt)"
  [ "$(codec_of codec.avi)" = mjpeg ] || fail "$words: ffprobe says $(codec_of codec.avi)"
done
[ "$(cat "$QUENBEL_INI")" = "${settings%$'\n'}" ] || fail "the settings file changed: $(cat "$QUENBEL_INI")"

# Key frames every 3 pictures.
"$quenbel" anim -Okeys.avi --codec=FMP4 --key-frames=3 2> err.txt || fail "--key-frames: $(cat err.txt)"
[ "$(key_positions keys.avi)" = "0 3 6 " ] || fail "--key-frames=3: key frames at $(key_positions keys.avi)"

# Quality: the best is larger than the worst.
"$quenbel" anim -Obest.avi --codec=MJPG --quality=10000 2> err.txt || fail "--quality=10000: $(cat err.txt)"
"$quenbel" anim -Oworst.avi --codec=MJPG --quality=0 2> err.txt || fail "--quality=0: $(cat err.txt)"
[ "$(stat -c %s best.avi)" -gt "$(stat -c %s worst.avi)" ] || fail "--quality: best $(stat -c %s best.avi) bytes, worst $(stat -c %s worst.avi)"

# A data rate: a low one gives fewer bytes than a high one.
"$quenbel" anim -Olow.avi --codec=MJPG --data-rate=100 2> err.txt || fail "--data-rate=100: $(cat err.txt)"
"$quenbel" anim -Ohigh.avi --codec=MJPG --data-rate=10000000 2> err.txt || fail "--data-rate=10000000: $(cat err.txt)"
[ "$(stat -c %s high.avi)" -gt "$(stat -c %s low.avi)" ] || fail "--data-rate: high $(stat -c %s high.avi) bytes, low $(stat -c %s low.avi)"

# Bad words: a message naming the option, exit 2, no movie.
while IFS='|' read -r word expected; do
  "$quenbel" anim -Orefused.avi "$word" > out.txt 2> err.txt
  status=$?
  [ "$status" -eq 2 ] || fail "$word: exit $status, not 2"
  grep -q -- "$expected" err.txt || fail "$word: stderr: $(cat err.txt)"
  [ ! -e refused.avi ] || fail "$word: a movie was written"
done <<'CASES'
--codec=NOPE|--codec: "NOPE" is no compressor
--quality=10001|--quality: "10001"
--quality=high|--quality: "high"
--key-frames=-1|--key-frames: "-1"
--data-rate=1e6|--data-rate: "1e6"
--frobnicate|unknown option "--frobnicate"
--codecs=MJPG|unknown option "--codecs=MJPG"
CASES

# --help names them.
"$quenbel" --help > out.txt
for option in --codec=CODE --quality --key-frames --data-rate; do
  grep -q -- "$option" out.txt || fail "--help does not tell of $option"
done

finish "compression options"
