#!/usr/bin/python3
"""How right the console's time left is: a cinepak run of PICTURES (300 unless set) pictures of
640 x 480 with stderr on a pseudo-terminal, every progress line noted with its time, and the time
left it showed at 5, 10, 25 and 50 % of the frames (and at 10, 20 and 40 s) set against the time
the run really took from there. A figure of 1.00 is exact; the pictures are a moving test pattern
with noise over it, so that cinepak has work to do.
    bench/time-left.py BUILD_DIR
"""
import os, pty, re, subprocess, sys, tempfile, time

def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    quenbel = os.path.join(build if os.path.isabs(build) else os.path.join(root, build), "app", "quenbel")
    if not os.access(quenbel, os.X_OK):
        sys.exit(f"time-left: {quenbel} is missing; build first")
    pictures = int(os.environ.get("PICTURES", "300"))
    with tempfile.TemporaryDirectory(prefix="quenbel-bench-time-left-") as work:
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc2=size=640x480:rate=30,noise=alls=30:allf=t", "-frames:v", str(pictures),
                        os.path.join(work, "p%03d.bmp")], check=True)
        with open(os.path.join(work, "chart.tch"), "w") as f:
            f.write(f".timechart\n.speed 2\n.wait 1\np[1-{pictures}]\n")
        with open(os.path.join(work, "cvid.INI"), "w") as f:
            f.write("[Quenbel]\nHandler=cvid\n")
        os.environ["QUENBEL_INI"] = os.path.join(work, "cvid.INI")
        os.environ.pop("DISPLAY", None)
        os.environ.pop("WAYLAND_DISPLAY", None)
        os.chdir(work)
        with open("/proc/loadavg") as f:
            print(f"cores: {os.cpu_count()}; load average: {' '.join(f.read().split()[:3])}")
        report(run(quenbel))

def run(quenbel):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(quenbel, [quenbel, "--console", "chart.tch", "-Oout.avi"])
    start = time.monotonic()
    pending, samples = b"", []
    while True:
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        now = time.monotonic() - start
        parts = re.split(rb"[\r\n]", pending + data)
        pending = parts[-1]
        for part in parts[:-1]:
            text = part.replace(b"\x1b[K", b"").decode("utf-8", "replace").strip()
            m = re.match(r"(\d+)/(\d+) ", text)
            if not m:
                if text:
                    print(text)
                continue
            lm = re.search(r"(?:残り|left) (?:(\d+):)?(\d+):(\d+)|(?:(\d+):)?(\d+):(\d+) left", text)
            left = None
            if lm:
                g = [x for x in lm.groups() if x is not None]
                h, mnt, s = ([0] * (3 - len(g)) + [int(x) for x in g])
                left = h * 3600 + mnt * 60 + s
            samples.append((now, int(m.group(1)), int(m.group(2)), left, text))
    _, status = os.waitpid(pid, 0)
    end = time.monotonic() - start
    print(f"exit status {os.waitstatus_to_exitcode(status)}, the run took {end:.1f} s")
    return samples, end

def report(result):
    samples, end = result
    def line(label, t, left, text):
        real = end - t
        ratio = f"{left / real:.2f}" if left is not None and real > 0 else "-"
        print(f"{label}: at {t:6.1f} s '{text}', really {real:6.1f} s left: shown/real {ratio}")
    for share in (0.05, 0.10, 0.25, 0.50):
        for t, done, total, left, text in samples:
            if done >= share * total and left is not None:
                line(f"{share:4.0%}", t, left, text)
                break
    for at in (10, 20, 40):
        for t, done, total, left, text in samples:
            if t >= at:
                line(f"{at:3d} s", t, left, text)
                break

main()
