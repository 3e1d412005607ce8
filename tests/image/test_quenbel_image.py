#!/usr/bin/python3
"""End-to-end tests of quenbel-image, judged by independent readers (Pillow, ImageMagick, netpbm).

usage: test_quenbel_image.py TOOL WORKDIR GROUP
GROUP: bmp (bitmaps of every header size and depth, as real tools write them, through the .BMP
reader), writers (PPM sources written as BMP 24/8 bits, PPM and raw RGB), large (4K pictures),
errors (exit status and messages). Run with Debian's /usr/bin/python3, which has Pillow.
"""
import os
import random
import shutil
import struct
import subprocess
import sys

from PIL import Image

TOOL, WORK, GROUP = sys.argv[1], sys.argv[2], sys.argv[3]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def path(name):
    return os.path.join(WORK, name)


def run(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True)


def shell(command):
    subprocess.run(command, shell=True, check=True, cwd=WORK, capture_output=True)


def source_picture(width, height, seed=1):
    """Gradients with a little noise: many colours, and odd widths to exercise row padding."""
    rng = random.Random(seed)
    data = bytearray()
    for y in range(height):
        for x in range(width):
            data += bytes(((x * 255) // max(1, width - 1), (y * 255) // max(1, height - 1),
                           (x * 7 + y * 13 + rng.randrange(16)) & 0xFF))
    return Image.frombytes("RGB", (width, height), bytes(data))


def rgb_of(file_name):
    with Image.open(file_name) as picture:
        picture.load()
        return picture.convert("RGB")


def magick_rgb(file_name):
    decoded = file_name + ".magick.ppm"
    subprocess.run(["convert", file_name, "-alpha", "off", "-depth", "8", "ppm:" + decoded],
                   check=True, capture_output=True)
    return rgb_of(decoded)


def differences(ours, theirs, tolerance=0):
    if ours.size != theirs.size:
        return "size %s against %s" % (ours.size, theirs.size)
    a, b = ours.tobytes(), theirs.tobytes()
    bad = [i for i in range(len(a)) if abs(a[i] - b[i]) > tolerance]
    if not bad:
        return None
    i = bad[0] // 3
    return "%d colour bytes differ, first at pixel %d,%d" % (len(bad), i % ours.size[0], i // ours.size[0])


def header_of(file_name):
    with open(file_name, "rb") as f:
        data = f.read(64)
    size = struct.unpack_from("<I", data, 14)[0]
    bits = struct.unpack_from("<H", data, 24 if size == 12 else 28)[0]
    return size, bits


# ----- bitmaps, through the .BMP reader -----

def rewrite_header(source, target, new_size, keep):
    """Copies a bitmap with its information header cut or zero-extended to new_size bytes.

    keep: how many bytes of the old header carry over. V4 (108), V3 with masks (52, 56) are
    prefixes of the V5 header, OS/2 2.x (16, 64) of the 40-byte one with the rest zero.
    """
    with open(source, "rb") as f:
        data = f.read()
    old_size = struct.unpack_from("<I", data, 14)[0]
    offset = struct.unpack_from("<I", data, 10)[0]
    masks_after = data[14 + old_size:offset]  # masks of a 40-byte bit-fields file, palette
    info = bytearray(data[14:14 + min(keep, old_size)])
    info[0:4] = struct.pack("<I", new_size)
    info += bytes(new_size - len(info))
    body = bytes(info) + masks_after
    pixels = data[offset:]
    out = b"BM" + struct.pack("<IHHI", 14 + len(body) + len(pixels), 0, 0, 14 + len(body)) + body + pixels
    with open(target, "wb") as f:
        f.write(out)


def make_bitmaps():
    """(file, judge, tolerance, expected header size, expected bits) for bitmaps real tools write."""
    src = source_picture(37, 23)
    src.save(path("src.png"))
    src.save(path("src.ppm"))
    made = []

    def magick(name, options, coder="bmp", judge="pillow", tolerance=0):
        shell("convert src.png %s %s:%s" % (options, coder, name))
        made.append((name, judge, tolerance))

    # ImageMagick 6 writes the 124-byte V5 header unless told bmp3 or bmp2.
    magick("im-v5-24.bmp", "-type TrueColor")
    magick("im-v5-32a.bmp", "-alpha set -channel A -fx 0.5 +channel")
    magick("im-v5-565.bmp", "-define bmp:subtype=RGB565", tolerance=1)
    magick("im-v5-555.bmp", "-define bmp:subtype=RGB555", tolerance=1)
    magick("im-v5-1.bmp", "-colors 2 -type Palette")
    magick("im-v3-24.bmp", "-type TrueColor", "bmp3")
    magick("im-v3-4.bmp", "-colors 12", "bmp3")
    magick("im-v3-8.bmp", "-colors 200", "bmp3")
    magick("im-v3-rle8.bmp", "-colors 100 -compress RLE", "bmp3")
    magick("im-os2-24.bmp", "-type TrueColor", "bmp2")
    magick("im-os2-8.bmp", "-colors 50", "bmp2")
    # Pillow writes the 40-byte header.
    for mode, name in (("1", "pil-1.bmp"), ("L", "pil-8gray.bmp"), ("P", "pil-8.bmp"), ("RGB", "pil-24.bmp"),
                       ("RGBA", "pil-32.bmp")):
        src.convert(mode).save(path(name))
        made.append((name, "pillow", 0))
    # netpbm: Windows and OS/2 1.x headers, 1, 4, 8 and 24 bits.
    shell("pgmramp -lr 37 23 | pgmtopbm | ppmtobmp > nb-1.bmp")
    shell("pgmramp -lr 37 23 | pnmquant 16 | ppmtobmp -bpp 4 > nb-4.bmp")
    shell("pnmquant 256 src.ppm | ppmtobmp -bpp 8 > nb-8.bmp")
    shell("ppmtobmp -bpp 24 src.ppm > nb-24.bmp")
    shell("ppmtobmp -os2 -bpp 24 src.ppm > nb-os2-24.bmp")
    shell("pnmquant 64 src.ppm | ppmtobmp -os2 -bpp 8 > nb-os2-8.bmp")
    for name in ("nb-1.bmp", "nb-4.bmp", "nb-8.bmp", "nb-24.bmp", "nb-os2-24.bmp", "nb-os2-8.bmp"):
        made.append((name, "pillow", 0))
    # Header sizes no common tool writes by default, cut from the files above.
    rewrite_header(path("im-v5-24.bmp"), path("v4-24.bmp"), 108, 108)
    rewrite_header(path("im-v5-565.bmp"), path("v4-565.bmp"), 108, 108)
    rewrite_header(path("im-v5-32a.bmp"), path("h56-32.bmp"), 56, 56)
    rewrite_header(path("im-v5-565.bmp"), path("h52-565.bmp"), 52, 52)
    rewrite_header(path("pil-24.bmp"), path("os2v2-64-24.bmp"), 64, 40)
    rewrite_header(path("nb-8.bmp"), path("os2v2-64-8.bmp"), 64, 40)
    rewrite_header(path("pil-24.bmp"), path("os2v2-16-24.bmp"), 16, 16)
    made += [("v4-24.bmp", "pillow", 0), ("v4-565.bmp", "magick", 1), ("h56-32.bmp", "magick", 0),
             ("h52-565.bmp", "magick", 1), ("os2v2-64-24.bmp", "im-v3-24", 0), ("os2v2-64-8.bmp", "nb-8", 0),
             ("os2v2-16-24.bmp", "pil-24", 0)]
    return made


def test_bmp():
    seen = set()
    seen_files = make_bitmaps()
    for name, judge, tolerance in seen_files:
        file_name = path(name)
        size, bits = header_of(file_name)
        seen.add((size, bits))
        if judge == "pillow":
            theirs = rgb_of(file_name)
        elif judge == "magick":
            theirs = magick_rgb(file_name)
        else:  # the file it was cut from, which holds the same pixels
            theirs = rgb_of(path(judge + ".bmp"))
        out = path(name + ".ppm")
        result = run(file_name, out)
        check(result.returncode == 0, "%s: exit %d %s" % (name, result.returncode, result.stderr.strip()))
        if result.returncode != 0:
            continue
        problem = differences(rgb_of(out), theirs, tolerance)
        check(problem is None, "%s (header %d, %d bits) against %s: %s" % (name, size, bits, judge, problem))
        info = run("--info", file_name)
        expected = "dib %d %d %d" % (theirs.size[0], theirs.size[1], 1 if bits <= 8 else 0)
        check(info.stdout.strip() == expected, "%s: --info said %r, not %r" % (name, info.stdout.strip(), expected))
    print("%d bitmaps compared; header sizes and depths: %s" % (len(seen_files), sorted(seen)))
    for size in (12, 16, 40, 52, 56, 64, 108, 124):
        check(any(s == size for s, _ in seen), "no bitmap with a %d-byte header was tried" % size)
    for bits in (1, 4, 8, 16, 24, 32):
        check(any(b == bits for _, b in seen), "no bitmap of %d bits was tried" % bits)
    # The same 8- and 24-bit files under another name go through the library's bitmap driver.
    for name in ("pil-8.bmp", "nb-24.bmp"):
        shutil.copy(path(name), path(name + ".dib"))
        result = run(path(name + ".dib"), path(name + ".dib.ppm"))
        check(result.returncode == 0, "%s.dib: %s" % (name, result.stderr.strip()))
        if result.returncode == 0:
            problem = differences(rgb_of(path(name + ".dib.ppm")), rgb_of(path(name)))
            check(problem is None, "%s.dib through the library: %s" % (name, problem))
        info = run("--info", path(name + ".dib")).stdout.split()
        check(info[:1] == ["BmpDriver"], "%s.dib: --info said %s" % (name, info))


# ----- the writers -----

def test_writers():
    sources = {}
    sources["pil.ppm"] = source_picture(41, 17, seed=3)
    sources["pil.ppm"].save(path("pil.ppm"))
    shell("ppmmake rgb:20/80/c0 7 5 > netpbm-flat.ppm")
    shell("ppmpat -g2 -color rgb:ff/00/00,rgb:00/00/ff 29 13 > netpbm-pattern.ppm")
    shell("convert -size 33x9 gradient:yellow-navy -depth 8 ppm:magick.ppm")
    for name in ("netpbm-flat.ppm", "netpbm-pattern.ppm", "magick.ppm"):
        sources[name] = rgb_of(path(name))

    for name, picture in sources.items():
        src = path(name)
        info = run("--info", src).stdout.split()
        check(info == ["PpmRgbDriver", str(picture.size[0]), str(picture.size[1]), "1"],
              "%s: --info said %s" % (name, info))
        # 24-bit bitmap, flag 0 and the default.
        for args, label in (((), "default"), (("0",), "flag 0")):
            out = path(name + ".24.bmp")
            result = run(src, out, *args)
            check(result.returncode == 0, "%s to BMP %s: %s" % (name, label, result.stderr.strip()))
            if result.returncode == 0:
                check(header_of(out) == (40, 24), "%s to BMP %s: header %s" % (name, label, header_of(out)))
                problem = differences(rgb_of(out), picture)
                check(problem is None, "%s to BMP %s, read by Pillow: %s" % (name, label, problem))
                problem = differences(magick_rgb(out), picture)
                check(problem is None, "%s to BMP %s, read by ImageMagick: %s" % (name, label, problem))
        # PPM, read by Pillow and by netpbm.
        out = path(name + ".out.ppm")
        result = run(src, out)
        check(result.returncode == 0, "%s to PPM: %s" % (name, result.stderr.strip()))
        if result.returncode == 0:
            check(differences(rgb_of(out), picture) is None, "%s to PPM, read by Pillow" % name)
            shell("pnmtopnm < '%s' | pnmtopng > '%s.png'" % (out, out))
            check(differences(rgb_of(out + ".png"), picture) is None, "%s to PPM, read by netpbm" % name)
        # Raw RGB with its IPR size file, read by ImageMagick.
        out = path(name + ".rgb")
        result = run(src, out)
        check(result.returncode == 0, "%s to RGB: %s" % (name, result.stderr.strip()))
        if result.returncode == 0:
            w, h = picture.size
            side_car = [f for f in os.listdir(WORK) if f.lower() == (name + ".ipr").lower()]
            check(len(side_car) == 1, "%s to RGB: no IPR size file" % name)
            if side_car:
                with open(path(side_car[0])) as f:
                    check(f.read().split() == [str(w), str(h), "0", "0"], "%s.ipr content" % name)
            shell("convert -size %dx%d -depth 8 'rgb:%s' 'ppm:%s.ppm'" % (w, h, out, out))
            check(differences(rgb_of(out + ".ppm"), picture) is None, "%s to RGB, read by ImageMagick" % name)

    # An 8-bit bitmap (flag 1): a colour table of at most 216 colours of the six-level cube,
    # which the writer's error diffusion chooses; read back through the .BMP reader it keeps
    # 8 bits and gives the colours Pillow reads from it.
    picture = sources["pil.ppm"]
    out = path("pil.8.bmp")
    result = run(path("pil.ppm"), out, "1")
    check(result.returncode == 0, "to BMP flag 1: %s" % result.stderr.strip())
    if result.returncode == 0:
        check(header_of(out) == (40, 8), "to BMP flag 1: header %s" % (header_of(out),))
        with Image.open(out) as written:
            check(written.mode == "P", "to BMP flag 1: Pillow sees mode %s" % written.mode)
        written = rgb_of(out)
        colours = set(written.getdata())
        check(1 < len(colours) <= 216, "to BMP flag 1: %d colours" % len(colours))
        check(all(c % 51 == 0 for rgb in colours for c in rgb), "to BMP flag 1: colours off the cube")
        check(run("--info", out).stdout.split() == ["dib", "41", "17", "1"], "pil.8.bmp --info")
        result = run(out, path("pil.8.back.ppm"))
        check(result.returncode == 0 and differences(rgb_of(path("pil.8.back.ppm")), written) is None,
              "pil.8.bmp back to PPM")


# ----- large pictures -----

def test_large():
    width, height = 3840, 2160
    picture = Image.frombytes("RGB", (width, height), random.Random(11).randbytes(width * height * 3))
    picture.save(path("big.bmp"))  # Pillow: 40-byte header, 24 bits, bottom-up
    os.replace(path("big.bmp"), path("big.dib"))
    info = run("--info", path("big.dib")).stdout.split()
    check(info == ["BmpDriver", "3840", "2160", "0"], "big.dib --info said %s" % info)
    result = run(path("big.dib"), path("big.ppm"))
    check(result.returncode == 0, "big.dib to PPM: %s" % result.stderr.strip())
    result = run(path("big.ppm"), path("big-back.bmp"))
    check(result.returncode == 0, "big.ppm to BMP: %s" % result.stderr.strip())
    if result.returncode == 0:
        check(differences(rgb_of(path("big.ppm")), picture) is None, "big.dib to PPM changed pixels")
        check(differences(rgb_of(path("big-back.bmp")), picture) is None, "4K round trip changed pixels")
    # The .BMP road with 1920 x 1080 pictures made by ImageMagick (V5 header), as it writes
    # them and turned top-down (rows reversed, height negative).
    picture.crop((0, 0, 1920, 1080)).save(path("hd.ppm"))
    shell("convert hd.ppm -type TrueColor bmp:hd.bmp")
    with open(path("hd.bmp"), "rb") as f:
        data = bytearray(f.read())
    offset = struct.unpack_from("<I", data, 10)[0]
    stride = (1920 * 3 + 3) // 4 * 4
    rows = [data[offset + i * stride:offset + (i + 1) * stride] for i in range(1080)]
    struct.pack_into("<i", data, 22, -1080)
    with open(path("hd-topdown.bmp"), "wb") as f:
        f.write(bytes(data[:offset]) + b"".join(reversed(rows)))
    for name in ("hd.bmp", "hd-topdown.bmp"):
        result = run(path(name), path(name + ".ppm"))
        check(result.returncode == 0 and differences(rgb_of(path(name + ".ppm")), rgb_of(path("hd.ppm"))) is None,
              "1920 x 1080 %s through the .BMP reader" % name)


# ----- errors -----

def test_errors():
    source_picture(4, 3).save(path("ok.ppm"))
    with open(path("junk.dat"), "wb") as f:
        f.write(b"not a picture at all")
    with open(path("ppm-named.bmp"), "wb") as f, open(path("ok.ppm"), "rb") as g:
        f.write(g.read())
    cases = [
        (("--info", path("missing.ppm")), 1, "missing.ppm"),
        ((path("missing.ppm"), path("x.bmp")), 1, "missing.ppm"),
        ((path("junk.dat"), path("x.bmp")), 1, "junk.dat"),
        (("--info", path("junk.dat")), 1, "junk.dat"),
        ((path("ppm-named.bmp"), path("x.ppm")), 1, "ppm-named.bmp"),
        ((path("ok.ppm"), path("x.xyz")), 1, "x.xyz"),
        ((path("ok.ppm"), path("no-such-dir/x.bmp")), 1, "no-such-dir/x.bmp"),
        ((path("ok.ppm"), path("x.bmp"), "eight"), 2, "eight"),
        ((path("ok.ppm"),), 2, "usage"),
        ((), 2, "usage"),
    ]
    for args, status, named in cases:
        result = run(*args)
        check(result.returncode == status, "%s: exit %d, not %d" % (args, result.returncode, status))
        check(named in result.stderr, "%s: message %r does not name %s" % (args, result.stderr, named))
        if status == 1:
            check(result.stderr.count("\n") == 1, "%s: message is not one line: %r" % (args, result.stderr))
            check(result.stdout == "", "%s: printed %r" % (args, result.stdout))


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    {"bmp": test_bmp, "writers": test_writers, "large": test_large, "errors": test_errors}[GROUP]()
    if failures:
        print("%d failures" % len(failures))
        sys.exit(1)
    print("all passed")


if __name__ == "__main__":
    main()
