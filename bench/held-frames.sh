#!/usr/bin/env bash
# Held frames against memory and stopping: one 64 x 48 picture held 32767 frames at a time
# (.wait 32767 / .rep 32767 / f001 / .endrep, a billion frames), converted for SECONDS, then
# interrupted. Prints the peak memory, the movie's size and frame count, and how long the
# program took to exit after SIGINT.
#   bench/held-frames.sh BUILD_DIR [SECONDS] [CODEC]      (10 s and MSVC unless given)
. "$(dirname "$0")/preamble.sh"
bench_start held-frames "${1:-}" "" convert ffprobe
seconds=${2:-10}
codec=${3:-MSVC}
convert -size 64x48 xc:orange -type TrueColor BMP3:f001.bmp
printf '.timechart\n.wait 32767\n.rep 32767\nf001\n.endrep\n.endchart\n' > held.tch
"$quenbel" --console --codec="$codec" held.tch -Oheld.avi > out.txt 2>&1 &
pid=$!
sleep "$seconds"
peak=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
start=$(date +%s.%N)
kill -INT "$pid"
wait "$pid"
status=$?
end=$(date +%s.%N)
frames=$(ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of default=nw=1:nk=1 held.avi)
printf 'after %s s: peak memory %s kB, movie %s bytes, %s frames\n' "$seconds" "$peak" "$(stat -c %s held.avi)" "$frames"
printf 'exit %s, %.2f s after SIGINT\n' "$status" "$(echo "$end - $start" | bc)"
