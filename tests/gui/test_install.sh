#!/bin/sh
# Installs the build into a scratch prefix and checks the desktop integration: the program, the
# menu entry, the icons in the hicolor theme and the MIME type of timecharts, judged by the
# freedesktop tools where they are installed.
# Usage: test_install.sh BUILD_DIR
set -eu
build=$1
. "$(dirname "$0")/../support/test_preamble.sh"
enter_scratch
prefix=$work

# The install rules of the program's folder (the program and its desktop files), as
# `cmake --install` runs them.
cmake -DCMAKE_INSTALL_PREFIX="$prefix" -P "$build/app/cmake_install.cmake" >/dev/null

[ -x "$prefix/bin/quenbel" ] || fail "bin/quenbel is missing"
[ -f "$prefix/lib/quenbel/libquenbel-window.so" ] || fail "lib/quenbel/libquenbel-window.so is missing"
# The installed program finds its window module where it is installed: the window's batch mode
# (offscreen) converts a one-picture chart and quits.
work=$prefix/work
mkdir -p "$work"
convert -size 64x48 xc:red "BMP3:$work/pic1.BMP"
printf 'pic1\n' > "$work/one.tch"
DISPLAY=:0 QT_QPA_PLATFORM=offscreen QUENBEL_INI="$work/quenbel.INI" XDG_RUNTIME_DIR="$work" \
  "$prefix/bin/quenbel" "$work/one.tch" "-O$work/one.avi" || fail "the installed window did not convert"
[ "$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$work/one.avi")" = 1 ] ||
  fail "the installed window wrote no movie of one frame"

desktop=$prefix/share/applications/quenbel.desktop
[ -f "$desktop" ] || fail "the .desktop entry is missing"
grep -qx 'Type=Application' "$desktop" || fail "the entry is not an application"
grep -qx 'Exec=quenbel %f' "$desktop" || fail "the entry does not start quenbel with the file"
grep -qx 'Icon=quenbel' "$desktop" || fail "the entry names another icon"
grep -q '^MimeType=.*application/x-quenbel-timechart;' "$desktop" || fail "the entry does not take timecharts"
if command -v desktop-file-validate >/dev/null; then
  # Hints count too: a hint of two main categories puts the entry twice into menus.
  said=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate refuses the entry: $said"
  [ -z "$said" ] || fail "desktop-file-validate: $said"
fi

for size in 32 48 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/quenbel.png
  [ -f "$icon" ] || fail "the ${size}x${size} icon is missing"
  got=$(identify -format '%wx%h' "$icon")
  [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done

mime=$prefix/share/mime/packages/quenbel-timechart.xml
[ -f "$mime" ] || fail "the MIME type is missing"
xmllint --noout "$mime"
if command -v update-mime-database >/dev/null; then
  # The database built from our package must map *.tch to the type; globs match in any case.
  update-mime-database "$prefix/share/mime" 2>/dev/null
  grep -q 'application/x-quenbel-timechart:\*\.tch' "$prefix/share/mime/globs2" ||
    fail "the MIME database does not know *.tch"
fi
finish install_test
