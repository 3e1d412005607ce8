#!/bin/sh
# Draws the program's icon (a strip of film with two frames) with ImageMagick.
# Run from anywhere: writes resources/icons/quenbel-{256,48,32}.png beside this script.
set -eu
out="$(dirname "$0")/icons"
mkdir -p "$out"
holes=""
for y in 22 62 102 142 182 222; do
  holes="$holes roundrectangle 26,$y 44,$((y + 16)) 3,3 roundrectangle 212,$y 230,$((y + 16)) 3,3"
done
convert -size 256x256 xc:none \
  -fill '#222831' -draw 'roundrectangle 16,8 240,248 18,18' \
  -fill '#f2f2f2' -draw "$holes" \
  -fill '#5aa9e6' -draw 'rectangle 58,24 198,120' \
  -fill '#7fc97f' -draw 'rectangle 58,96 198,120' \
  -fill '#e4572e' -draw 'circle 100,70 100,52' \
  -fill '#5aa9e6' -draw 'rectangle 58,136 198,232' \
  -fill '#7fc97f' -draw 'rectangle 58,208 198,232' \
  -fill '#e4572e' -draw 'circle 150,164 150,146' \
  -strip -depth 8 "PNG32:$out/quenbel-256.png"
for size in 48 32; do
  convert "$out/quenbel-256.png" -resize "${size}x${size}" -strip -depth 8 "PNG32:$out/quenbel-$size.png"
done
