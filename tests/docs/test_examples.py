#!/usr/bin/env python3
"""Runs every example of a Markdown page of quenbel's documentation and checks that it does
what the page says.

Fenced blocks are read by their info string:
  ```tch file=PATH [encoding=cp932]   a chart, written to PATH (in that encoding)
  ```list [args=A] [encoding=cp932]   what `quenbel --list A PATH` prints for the last chart,
                                       compared field by field; its stderr must be empty
                                       unless a ```warnings block follows
  ```warnings                          that --list run's stderr, line for line
  ```ini file=PATH                     a file written as it stands
  ```sh                                run by bash (-euo pipefail) in the work directory
  ```frames                            "MOVIE FRAMES WIDTHxHEIGHT RATE" per movie, for the
                                       movies of the last ```sh block, as ffprobe reads them
  ```text                              shown only
Any other fence is refused, so a new example cannot go untested by mistake.

Usage: test_examples.py PAGE QUENBEL MAKE_EXAMPLE_PICTURES WORK_DIRECTORY
"""
import os
import re
import shlex
import shutil
import subprocess
import sys

FENCE = re.compile(r"^```(\S*)(.*)$")


def blocks(text):
    """(kind, attributes, body, line) per fenced block."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        start = i + 1
        kind = m.group(1)
        attributes = dict(a.split("=", 1) for a in shlex.split(m.group(2)))
        body = []
        i += 1
        while i < len(lines) and lines[i] != "```":
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise SystemExit(f"line {start}: the block is never closed")
        yield kind, attributes, "\n".join(body) + "\n", start
        i += 1


def main():
    page, quenbel, generator, work = (os.path.abspath(a) for a in sys.argv[1:5])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    subprocess.run([generator, work], check=True, stdout=subprocess.DEVNULL)
    bin_dir = os.path.join(work, ".bin")
    os.makedirs(bin_dir)
    os.symlink(os.path.abspath(quenbel), os.path.join(bin_dir, "quenbel"))
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")}
    env["LANG"] = "en_US.UTF-8"  # the page is English, and so are the messages it shows
    env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    env["QUENBEL_INI"] = os.path.join(work, ".settings", "none.INI")
    env["HOME"] = work

    failures = []
    chart = None           # path of the last chart
    last_list = None       # (stderr, line) of the last --list run, until a warnings block
    movies_expected = False
    counts = {"tch": 0, "list": 0, "sh": 0, "frames": 0}

    def close_list():
        nonlocal last_list
        if last_list and last_list[0]:
            failures.append(f"line {last_list[1]}: --list wrote to stderr:\n{last_list[0]}")
        last_list = None

    with open(page, encoding="utf-8") as f:
        text = f.read()
    for kind, attributes, body, line in blocks(text):
        if kind != "warnings":
            close_list()
        if kind in counts:
            counts[kind] += 1
        encoding = attributes.get("encoding", "utf-8")
        if kind in ("tch", "ini"):
            path = os.path.join(work, attributes["file"])
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(body.encode(encoding))
            if kind == "tch":
                chart = attributes["file"]
        elif kind == "list":
            if chart is None:
                failures.append(f"line {line}: a list with no chart before it")
                continue
            args = shlex.split(attributes.get("args", ""))
            run = subprocess.run([quenbel, "--list", *args, chart], cwd=work, env=env, capture_output=True)
            expected = [l.split() for l in body.encode(encoding).split(b"\n") if l.strip()]
            got = [l.split(b"\t") for l in run.stdout.split(b"\n") if l]
            if run.returncode != 0 or got != expected:
                failures.append(f"line {line}: quenbel --list {' '.join(args)} {chart}: status {run.returncode}\n"
                                f"expected {expected}\ngot      {got}")
            last_list = (run.stderr.decode(errors="replace"), line)
        elif kind == "warnings":
            if last_list is None:
                failures.append(f"line {line}: warnings with no list before them")
                continue
            if last_list[0] != body:
                failures.append(f"line {line}: warnings differ:\nexpected\n{body}got\n{last_list[0]}")
            last_list = None
        elif kind == "sh":
            run = subprocess.run(["bash", "-euo", "pipefail", "-c", body], cwd=work, env=env, capture_output=True,
                                 text=True, timeout=120)
            if run.returncode != 0:
                failures.append(f"line {line}: the shell example exits {run.returncode}:\n{body}{run.stderr}")
            movies_expected = True
        elif kind == "frames":
            if not movies_expected:
                failures.append(f"line {line}: frames with no shell example before them")
            for entry in body.split("\n"):
                if not entry.strip():
                    continue
                movie, frames, size, rate = entry.split()
                probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=nb_frames,width,height,r_frame_rate:format=duration", "-of",
                                        "default=noprint_wrappers=1", os.path.join(work, movie)],
                                       capture_output=True, text=True)
                fields = dict(l.split("=", 1) for l in probe.stdout.split("\n") if "=" in l)
                if not movie.lower().endswith(".avi") and "/" in fields.get("r_frame_rate", ""):
                    # Outside AVI a held picture is one packet that lasts until the next (and
                    # Matroska counts none): the movie's frames are its duration at its rate.
                    num, den = fields["r_frame_rate"].split("/")
                    fields["nb_frames"] = str(round(float(fields.get("duration", "0")) * int(num) / int(den)))
                got = (fields.get("nb_frames"), f"{fields.get('width')}x{fields.get('height')}",
                       fields.get("r_frame_rate"))
                if got != (frames, size, rate):
                    failures.append(f"line {line}: {movie}: ffprobe reads {got}, the page says {(frames, size, rate)}"
                                    f"{probe.stderr}")
            movies_expected = False
        elif kind != "text":
            failures.append(f"line {line}: a block of unknown kind '{kind}'")
    close_list()

    # A page whose examples vanished (a changed fence syntax) must not pass as all well.
    if counts["tch"] == 0 or counts["list"] < counts["tch"]:
        failures.append(f"{counts['tch']} charts but {counts['list']} lists")
    for failure in failures:
        print("FAIL", failure)
    print(f"{counts['tch']} charts, {counts['list']} lists, {counts['sh']} shell examples, "
          f"{counts['frames']} movie checks; {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
