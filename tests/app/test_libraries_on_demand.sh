#!/usr/bin/env bash
# FFmpeg and the picture libraries (libjpeg, libwebp, libdeflate) are loaded only by the runs
# that use them: the program does not depend on them, --version, --help, --list and an
# uncompressed AVI of BMPs run without any, one of PNG, JPEG or WebP pictures with only its
# picture library, a compressed AVI without libavformat, and every road
# into them (encoders, FFmpeg's muxers, the picture decoders, --list-codecs) still works.
# The dynamic loader judges what was loaded (LD_DEBUG=libs), ffprobe the movies.
# Usage: test_libraries_on_demand.sh QUENBEL MAKE_EXAMPLE_PICTURES ANIM_TCH
set -uo pipefail
quenbel=$1 generator=$2 chart=$3
. "$(dirname "$0")/../support/test_preamble.sh"
enter_scratch
use_example "$generator" "$chart"

needed=$(readelf -d "$quenbel" | grep NEEDED)
[ -n "$needed" ] || fail "readelf shows no NEEDED entries at all"
grep -Eq 'lib(avutil|avcodec|avformat|swscale|jpeg|webp|deflate)\.so' <<<"$needed" &&
  fail "the program depends on a library it loads on demand (a function it calls has no forwarder in app/*_on_demand.cpp): $needed"

# Pictures through libavcodec's decoders (TGA, TIFF), and through libdeflate, libjpeg and
# libwebp alone (PNG, JPEG, WebP), with charts of them.
/usr/bin/python3 - <<'PY' || { echo "cannot draw the pictures (python3-pil)" >&2; exit 1; }
from PIL import Image, ImageDraw
for n, ext in ((1, 'tga'), (2, 'tif'), (3, 'png'), (4, 'jpg'), (5, 'webp')):
    im = Image.new('RGB', (64, 48), (40 * n, 90, 160))
    ImageDraw.Draw(im).rectangle([8 * n, 8, 8 * n + 20, 30], fill=(255, 255, 255))
    im.save('d%03d.%s' % (n, ext))
PY
printf 'd001.tga\nd002.tif\n' > decoded.tch
printf 'd003.png\nd004.jpg\n' > own.tch
printf 'd005\n' > webp.tch

# check LOADS COUNT CODEC ARGUMENT...: runs quenbel with ARGUMENT..., which must exit 0 having
# loaded the libraries LOADS names (of avcodec, avformat, jpeg, webp, deflate; "none") and none
# of the others, except those libavcodec brings itself where it is loaded; when CODEC is not
# "-", the movie named by the last argument's -O is read by ffprobe: COUNT frames (in time) of
# CODEC. stderr must be the one summary line of a conversion (FFmpeg's own messages stay quiet),
# or empty for the other runs. The file names the loader found are kept in soname_LIBRARY.
check() {
  local loads=" $1 " count=$2 codec=$3
  shift 3
  rm -f ld.*
  LD_DEBUG=libs LD_DEBUG_OUTPUT=ld "$quenbel" "$@" > out.txt 2> err.txt
  local status=$? words="$*"
  [ "$status" -eq 0 ] || { fail "$words: exit $status: $(cat err.txt)"; return; }
  local inits library found
  inits=$(cat ld.* 2>/dev/null | grep 'calling init')
  for library in avcodec avformat jpeg webp deflate; do
    found=$(grep -o "/lib$library\\.so[.0-9]*" <<<"$inits" | head -1)
    [ -n "$found" ] && printf -v "soname_$library" '%s' "${found#/}"
    if [[ $loads == *" $library "* ]]; then
      [ -n "$found" ] || fail "$words: lib$library was not loaded"
    elif [[ $loads != *" avcodec "* || $library == avformat ]]; then
      [ -z "$found" ] || fail "$words: lib$library was loaded"
    fi
  done
  [ "$codec" = - ] && { [ -s err.txt ] && fail "$words: stderr: $(cat err.txt)"; return; }
  [ "$(wc -l < err.txt)" -eq 1 ] || fail "$words: stderr not the one summary line: $(cat err.txt)"
  local movie=${*: -1}
  movie=${movie#-O}
  local name seconds
  name=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$movie")
  seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$movie")
  [ "$name" = "$codec" ] || fail "$words: ffprobe says the codec is '$name', not '$codec'"
  # COUNT frames at 30 a second, to within the millisecond a container's clock rounds to.
  awk -v s="$seconds" -v n="$count" 'BEGIN { d = s - n / 30; exit !(d < 0.0015 && d > -0.0015) }' ||
    fail "$words: ffprobe says $seconds seconds, not $count frames at 30 a second"
}

check none 0 - --version
check none 0 - --help
check none 0 - --list anim.tch
check none 178 rawvideo --console --codec=DIB anim.tch -Ostored.avi
check avcodec 178 msvideo1 --console anim.tch -Omsvc.avi
check avcodec 178 h264 --console --codec=H264 anim.tch -Oh264.avi
check avcodec 2 rawvideo --console --codec=DIB decoded.tch -Odecoded.avi
check "deflate jpeg" 2 rawvideo --console --codec=DIB own.tch -Oown.avi
check webp 1 rawvideo --console --codec=DIB webp.tch -Xwebp -Owebp.avi
check avcodec 0 - --list-codecs
grep -q '^"MJPG"  mjpeg     yes' out.txt || fail "--list-codecs: $(cat out.txt)"
# x264 talks at FFmpeg's default level; the program's quiet level holds once FFmpeg is loaded.
check "avcodec avformat" 178 h264 --console --codec=H264 anim.tch -Oh264.mkv
check "avcodec avformat" 178 rawvideo --console --codec=DIB anim.tch -Ostored.mov
check "avcodec avformat" 178 mjpeg --console --codec=MJPG anim.tch -Omjpeg.mp4

# Without FFmpeg to load (a broken library found first): the runs that need none of it still
# work, the others say why and exit 1 without a movie.
avcodec=${soname_avcodec:-} avformat=${soname_avformat:-}
[ -n "$avcodec" ] && [ -n "$avformat" ] || fail "the loader never named libavcodec and libavformat"
# without LIBRARY MOVIE ARGUMENT...: the run of ARGUMENT... with LIBRARY broken fails on it.
without() {
  local library=$1 movie=$2
  shift 2
  rm -rf broken
  mkdir broken
  : > "broken/$library"
  LD_LIBRARY_PATH=$work/broken "$quenbel" "$@" > out.txt 2> err.txt
  local status=$?
  [ "$status" -eq 1 ] || fail "$* without $library: exit $status"
  grep -qx "quenbel: FFmpeg cannot be loaded: .*$library.*" err.txt || fail "$* without $library: stderr: $(cat err.txt)"
  [ -e "$movie" ] && fail "$* without $library: a movie was left"
}
without "$avcodec" broken.avi --console --codec=MJPG anim.tch -Obroken.avi
without "$avcodec" broken.mkv --console --codec=MJPG anim.tch -Obroken.mkv
without "$avformat" broken.mkv --console --codec=MJPG anim.tch -Obroken.mkv
without "$avcodec" - --list-codecs
: > "broken/$avcodec"
LD_LIBRARY_PATH=$work/broken "$quenbel" --version > out.txt 2> err.txt ||
  fail "--version without FFmpeg: exit $?: $(cat err.txt)"
LD_LIBRARY_PATH=$work/broken "$quenbel" --console --codec=DIB anim.tch -Onone.avi 2> err.txt ||
  fail "uncompressed without FFmpeg: exit $?: $(cat err.txt)"
# Nor the picture libraries, for pictures that need none of them.
for library in "${soname_jpeg:-}" "${soname_webp:-}" "${soname_deflate:-}"; do
  [ -n "$library" ] || fail "the loader never named one of libjpeg, libwebp, libdeflate"
  [ -n "$library" ] && : > "broken/$library"
done
LD_LIBRARY_PATH=$work/broken "$quenbel" --version > out.txt 2> err.txt ||
  fail "--version without the picture libraries: exit $?: $(cat err.txt)"
LD_LIBRARY_PATH=$work/broken "$quenbel" --console --codec=DIB anim.tch -Onone.avi 2> err.txt ||
  fail "uncompressed BMPs without the picture libraries: exit $?: $(cat err.txt)"
# A picture library that cannot be loaded is told as FFmpeg is.
LD_LIBRARY_PATH=$work/broken "$quenbel" --console --codec=DIB own.tch -Onone.avi 2> err.txt
status=$?
[ "$status" -eq 1 ] || fail "PNG without libdeflate: exit $status"
grep -qx "quenbel: libdeflate cannot be loaded: .*${soname_deflate:-libdeflate}.*" err.txt ||
  fail "PNG without libdeflate: stderr: $(cat err.txt)"
rm -rf broken
mkdir broken
: > "broken/$avformat"
LD_LIBRARY_PATH=$work/broken "$quenbel" --console --codec=MJPG anim.tch -Onone.avi 2> err.txt ||
  fail "MJPG in AVI without libavformat: exit $?: $(cat err.txt)"
[ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 none.avi)" = mjpeg ] ||
  fail "MJPG in AVI without libavformat: ffprobe cannot read it as Motion JPEG"

finish "libraries on demand"
