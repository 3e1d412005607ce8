#!/usr/bin/python3
"""Charts of PNG, JPEG, TIFF, TGA, OpenEXR, WebP and DPX frames converted to an uncompressed movie;
every frame that ffmpeg decodes from the movie is compared with what Pillow or ImageMagick decode
from the picture (alpha over black, deeper samples rounded to 8 bits), and so is what quenbel-image
reads from the first picture of each kind.

usage: test_picture_formats.py QUENBEL WORKDIR GROUP [FRAMES]
GROUP: kinds (every kind of picture, FRAMES frames each, default 3), large (1920 x 1080 and
3840 x 2160), damaged (refused with exit 1 and the decoder's reason, never a crash).
Run with Debian's /usr/bin/python3, which has Pillow.
"""
import os
import random
import shutil
import struct
import subprocess
import sys

from PIL import Image

QUENBEL, WORK, GROUP = sys.argv[1], sys.argv[2], sys.argv[3]
FRAMES = int(sys.argv[4]) if len(sys.argv) > 4 else 3
TOOL = os.path.join(os.path.dirname(QUENBEL), "..", "tools", "quenbel-image")  # built beside quenbel
WIDTH, HEIGHT = 37, 23  # odd, so that row padding and odd chroma edges are exercised
failures = []
differing = {}  # kind: samples off, samples compared, largest difference (lossy kinds)


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def path(name):
    return os.path.join(WORK, name)


def noise(mode, seed, size=(WIDTH, HEIGHT)):
    rng = random.Random(seed)
    bands = len(mode) if mode not in ("L", "P") else 1
    return Image.frombytes(mode, size, bytes(rng.randrange(256) for _ in range(size[0] * size[1] * bands)))


def smooth(seed, size=(WIDTH, HEIGHT)):
    """Gradients with a little noise: what a lossy format keeps well enough to judge closely."""
    rng = random.Random(seed)
    w, h = size
    data = bytearray()
    for y in range(h):
        for x in range(w):
            data += bytes(((x * 255) // max(1, w - 1), (y * 255) // max(1, h - 1),
                           (x * 5 + y * 3 + seed * 40 + rng.randrange(8)) & 0xFF))
    return Image.frombytes("RGB", size, bytes(data))


def magick(*args):
    subprocess.run(["convert", *args], check=True, capture_output=True)


def magick_samples(file_name, channels, depth=16, read_options=()):
    """ImageMagick's decode: raw samples, 16-bit big-endian (or 32-bit floats for depth 32)."""
    extra = ["-define", "quantum:format=floating-point"] if depth == 32 else []
    out = subprocess.run(["convert", file_name, *read_options, "-endian", "MSB", *extra, "-depth", str(depth),
                          channels + ":-"], check=True, capture_output=True).stdout
    if depth == 32:
        return struct.unpack(">%df" % (len(out) // 4), out)
    return struct.unpack(">%dH" % (len(out) // 2), out)


def round8(value, maximum):
    return (value * 255 * 2 + maximum) // (2 * maximum)


def over_black(rgba_samples, maximum):
    out = bytearray()
    for i in range(0, len(rgba_samples), 4):
        a = rgba_samples[i + 3]
        for c in rgba_samples[i:i + 3]:
            out.append((c * a * 255 * 2 + maximum * maximum) // (2 * maximum * maximum))
    return bytes(out)


def grey_to_rgb(samples):
    return bytes(v for v in samples for _ in range(3))


def pillow_rgb(file_name):
    """Pillow's decode, composed over black when the picture has alpha."""
    with Image.open(file_name) as picture:
        picture.load()
        if "A" not in picture.mode and "transparency" not in picture.info:
            return picture.convert("RGB").tobytes()
        return over_black(picture.convert("RGBA").tobytes(), 255)


def random16(seed, count):
    rng = random.Random(seed)
    return [rng.randrange(65536) for _ in range(count)]


def write_pnm16(file_name, magic, samples, width=WIDTH, height=HEIGHT):
    with open(file_name, "wb") as f:
        f.write(b"%s\n%d %d\n65535\n" % (magic, width, height))
        f.write(struct.pack(">%dH" % len(samples), *samples))


def write_exr(file_name, width, height, rgb):
    """An uncompressed scanline OpenEXR file of 32-bit float B, G, R channels (rgb: r, g, b, ...)."""
    def attribute(name, kind, value):
        return name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<i", len(value)) + value
    channels = b"".join(c + b"\0" + struct.pack("<iB3xii", 2, 0, 1, 1) for c in (b"B", b"G", b"R")) + b"\0"
    box = struct.pack("<4i", 0, 0, width - 1, height - 1)
    header = (b"\x76\x2f\x31\x01" + struct.pack("<i", 2) + attribute("channels", "chlist", channels)
              + attribute("compression", "compression", b"\0") + attribute("dataWindow", "box2i", box)
              + attribute("displayWindow", "box2i", box) + attribute("lineOrder", "lineOrder", b"\0")
              + attribute("pixelAspectRatio", "float", struct.pack("<f", 1.0))
              + attribute("screenWindowCenter", "v2f", struct.pack("<2f", 0, 0))
              + attribute("screenWindowWidth", "float", struct.pack("<f", 1.0)) + b"\0")
    line_bytes = 8 + 12 * width
    start = len(header) + 8 * height
    table = b"".join(struct.pack("<Q", start + y * line_bytes) for y in range(height))
    lines = b""
    for y in range(height):
        row = rgb[3 * width * y:3 * width * (y + 1)]
        lines += struct.pack("<ii", y, 12 * width)
        for c in (2, 1, 0):
            lines += struct.pack("<%df" % width, *row[c::3])
    with open(file_name, "wb") as f:
        f.write(header + table + lines)


def srgb_of_magick(file_name):
    """ImageMagick reads OpenEXR's linear light as sRGB floats, clipped to 0-1."""
    return bytes(min(255, max(0, int(v * 255 + 0.5))) for v in magick_samples(file_name, "rgb", 32))


# Each kind: extension, a maker (frame index, file name) -> expected RGB bytes, and how far a
# sample may be from the judge's: 0 for lossless formats.
def png_rgb(i, name):
    noise("RGB", i).save(name)
    return pillow_rgb(name)


def png_rgba(i, name):
    noise("RGBA", 100 + i).save(name)
    return pillow_rgb(name)


def png_filters(i, name):
    """Each of the five row filters in turn (frame i uses filter i % 5) on a smooth RGB picture,
    written here with zlib; the judge is Pillow's decode of the file."""
    import zlib
    picture, kind = smooth(300 + i), i % 5
    rows, stride = picture.tobytes(), WIDTH * 3
    raw = bytearray()
    for y in range(HEIGHT):
        line, up = rows[y * stride:(y + 1) * stride], rows[(y - 1) * stride:y * stride] if y else bytes(stride)
        raw.append(kind)
        for x in range(stride):
            a, b, c = line[x - 3] if x >= 3 else 0, up[x], up[x - 3] if x >= 3 else 0
            p = a + b - c
            paeth = a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c
            raw.append((line[x] - (0, a, b, (a + b) // 2, paeth)[kind]) & 0xFF)

    def chunk(kind_name, data):
        return struct.pack(">I", len(data)) + kind_name + data + struct.pack(">I", zlib.crc32(kind_name + data))
    with open(name, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))
    return pillow_rgb(name)


def png_interlaced(i, name):
    noise("RGBA", 400 + i).save(name + ".tif")
    magick(name + ".tif", "-interlace", "PNG", "PNG32:" + name)
    return pillow_rgb(name)


def png_palette(i, name):
    picture = noise("RGB", 200 + i).quantize(64)
    picture.save(name, transparency=i % 64)
    return pillow_rgb(name)


def png_grey(i, name):
    noise("L", 300 + i).save(name)
    return pillow_rgb(name)


def png_grey_alpha(i, name):
    noise("LA", 350 + i).save(name)
    return pillow_rgb(name)


def png_bilevel(i, name):
    noise("L", 380 + i).convert("1", dither=Image.NONE).save(name)
    return pillow_rgb(name)


def png_16(i, name):
    write_pnm16(name + ".ppm", b"P6", random16(400 + i, WIDTH * HEIGHT * 3))
    magick(name + ".ppm", "PNG48:" + name)
    return bytes(round8(v, 65535) for v in magick_samples(name, "rgb"))


def png_16_alpha(i, name):
    write_pnm16(name + ".ppm", b"P6", random16(500 + i, WIDTH * HEIGHT * 3))
    write_pnm16(name + ".pgm", b"P5", random16(550 + i, WIDTH * HEIGHT))
    magick(name + ".ppm", name + ".pgm", "-alpha", "off", "-compose", "CopyOpacity", "-composite", "PNG64:" + name)
    return over_black(magick_samples(name, "rgba"), 65535)


def png_grey_16(i, name):
    write_pnm16(name + ".pgm", b"P5", random16(600 + i, WIDTH * HEIGHT))
    magick(name + ".pgm", "-depth", "16", "-define", "png:color-type=0", name)
    return grey_to_rgb(round8(v, 65535) for v in magick_samples(name, "gray"))


def jpeg_420(i, name):
    smooth(i).save(name, quality=90)
    return pillow_rgb(name)


def jpeg_444(i, name):
    smooth(10 + i).save(name, quality=95, subsampling=0)
    return pillow_rgb(name)


def jpeg_422_progressive(i, name):
    smooth(20 + i).save(name, quality=75, subsampling=1, progressive=True)
    return pillow_rgb(name)


def jpeg_grey(i, name):
    smooth(30 + i).convert("L").save(name, quality=85)
    return pillow_rgb(name)


def jpeg_cmyk(i, name):
    smooth(40 + i).convert("CMYK").save(name, quality=90)
    return pillow_rgb(name)


def jpeg_lossless(i, name):
    """Lossless JPEG, which libjpeg does not read: libavcodec's decoder takes it, and the judge
    is the picture it was written from."""
    source = noise("RGB", 50 + i)
    source.save(name + ".png")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", name + ".png", "-c:v", "ljpeg", "-pix_fmt", "bgr24", name],
                   check=True, capture_output=True)
    return source.tobytes()


def tiff_16(i, name):
    write_pnm16(name + ".ppm", b"P6", random16(700 + i, WIDTH * HEIGHT * 3))
    magick(name + ".ppm", "-depth", "16", "-compress", "zip" if i % 2 else "none", name)
    return bytes(round8(v, 65535) for v in magick_samples(name, "rgb"))


def tiff_8(i, name):
    noise("RGB", 750 + i).save(name, compression="tiff_lzw" if i % 2 else None)
    return pillow_rgb(name)


def tiff_bilevel(i, name):
    noise("L", 780 + i).convert("1", dither=Image.NONE).save(name, compression="group4" if i % 2 else None)
    return pillow_rgb(name)


def tga_rgb(i, name):
    noise("RGB", 800 + i).save(name, compression="tga_rle" if i % 2 else None)
    return pillow_rgb(name)


def tga_rgba(i, name):
    noise("RGBA", 850 + i).save(name)
    return pillow_rgb(name)


def exr_magick(i, name):
    write_pnm16(name + ".ppm", b"P6", random16(900 + i, WIDTH * HEIGHT * 3))
    magick(name + ".ppm", name)
    return srgb_of_magick(name)


def exr_out_of_range(i, name):
    rng = random.Random(950 + i)
    write_exr(name, WIDTH, HEIGHT, [rng.uniform(-0.5, 1.5) for _ in range(WIDTH * HEIGHT * 3)])
    return srgb_of_magick(name)


def webp_lossless(i, name):
    noise("RGBA", 1000 + i).save(name, lossless=True)
    return pillow_rgb(name)


def webp_lossy(i, name):
    """Lossy WebP, whose chroma is brought to full size as libwebp does it (Pillow's decoder)."""
    smooth(1050 + i).save(name, quality=80)
    return pillow_rgb(name)


def webp_lossy_alpha(i, name):
    picture = smooth(1070 + i)
    picture.putalpha(noise("L", 1090 + i))
    picture.save(name, quality=70, alpha_quality=90)
    return pillow_rgb(name)


def dpx_16(i, name):
    write_pnm16(name + ".ppm", b"P6", random16(1100 + i, WIDTH * HEIGHT * 3))
    magick(name + ".ppm", "-depth", "16", name)
    # ImageMagick labels the DPX it writes linear and would turn it into sRGB when reading it
    # back; the codes stored are the picture, as DPX viewers show them.
    return bytes(round8(v, 65535) for v in magick_samples(name, "rgb", read_options=("-set", "colorspace", "sRGB")))


def png_mixed(i, name):
    """Every sort of PNG in one chart, one after another."""
    return (png_rgb, png_rgba, png_16, png_palette, png_grey)[i % 5](1000 + i, name)


KINDS = [
    ("png-rgb", "png", png_rgb, 0), ("png-rgba", "PNG", png_rgba, 0), ("png-palette", "png", png_palette, 0),
    ("png-grey", "png", png_grey, 0), ("png-grey-alpha", "png", png_grey_alpha, 0), ("png-bilevel", "png", png_bilevel, 0),
    ("png-16", "png", png_16, 0),
    ("png-16-alpha", "png", png_16_alpha, 0), ("png-grey-16", "png", png_grey_16, 0),
    ("png-mixed", "png", png_mixed, 0), ("png-filters", "png", png_filters, 0),
    ("png-interlaced", "png", png_interlaced, 0),
    ("jpeg-420", "jpg", jpeg_420, 0), ("jpeg-444", "JPEG", jpeg_444, 0),
    ("jpeg-422-progressive", "jpg", jpeg_422_progressive, 0), ("jpeg-grey", "jpeg", jpeg_grey, 0),
    ("jpeg-cmyk", "jpg", jpeg_cmyk, 0), ("jpeg-lossless", "jpg", jpeg_lossless, 0),
    ("tiff-16", "tif", tiff_16, 0), ("tiff-8", "TIFF", tiff_8, 0),
    ("tiff-bilevel", "tif", tiff_bilevel, 0),
    ("tga-rgb", "tga", tga_rgb, 0), ("tga-rgba", "tga", tga_rgba, 0),
    ("exr", "exr", exr_magick, 1), ("exr-out-of-range", "EXR", exr_out_of_range, 1),
    ("webp-lossless", "webp", webp_lossless, 0), ("webp-lossy", "webp", webp_lossy, 0),
    ("webp-lossy-alpha", "WEBP", webp_lossy_alpha, 0), ("dpx-16", "dpx", dpx_16, 0),
]


def convert(directory, extension, frames, movie="movie.avi"):
    with open(os.path.join(directory, "chart.tch"), "w") as chart:
        chart.write(".timechart\n.speed 2\n.wait 1\nf[1-%d]\n.endchart\n" % frames)
    with open(os.path.join(directory, "quenbel.INI"), "w") as ini:
        ini.write('[Quenbel]\nHandler="DIB "\n')
    environment = dict(os.environ, QUENBEL_INI=os.path.join(directory, "quenbel.INI"))
    environment.pop("DISPLAY", None)
    environment.pop("WAYLAND_DISPLAY", None)
    return subprocess.run([QUENBEL, "--console", "chart.tch", "-O" + movie, "-X" + extension], cwd=directory,
                          env=environment, capture_output=True, text=True)


def movie_frames(movie, width, height):
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,codec_tag_string,width,height", "-of", "csv=p=0", movie],
                           capture_output=True, text=True).stdout.strip()
    data = subprocess.run(["ffmpeg", "-v", "error", "-i", movie, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          check=True, capture_output=True).stdout
    size = width * height * 3
    return probe, [data[i:i + size] for i in range(0, len(data), size)]


def compare(label, ours, expected, tolerance):
    if ours == expected:
        return
    if len(ours) != len(expected):
        check(False, "%s: %d bytes decoded, %d expected" % (label, len(ours), len(expected)))
        return
    differences = [abs(a - b) for a, b in zip(ours, expected)]
    worst = max(differences)
    off = sum(d > 0 for d in differences)
    # A lossy kind may be off by a little in a few samples; beyond that it is a fault.
    check(worst <= tolerance and off * 10 <= len(differences),
          "%s: %d of %d samples differ, by up to %d (allowed %d)" % (label, off, len(differences), worst, tolerance))
    totals = differing.setdefault(label.split(" frame")[0], [0, 0, 0])
    totals[0] += off
    totals[1] += len(differences)
    totals[2] = max(totals[2], worst)


def run_kinds():
    for label, extension, make, tolerance in KINDS:
        directory = path(label)
        os.makedirs(directory)
        expected = [make(i, os.path.join(directory, "f%03d.%s" % (i + 1, extension))) for i in range(FRAMES)]
        result = convert(directory, extension, FRAMES)
        check(result.returncode == 0, "%s: exit %d, stderr: %s" % (label, result.returncode, result.stderr))
        if result.returncode != 0:
            continue
        probe, frames = movie_frames(os.path.join(directory, "movie.avi"), WIDTH, HEIGHT)
        check(probe == "rawvideo,%d,%d" % (WIDTH, HEIGHT) or probe.startswith("rawvideo,"),
              "%s: ffprobe says %s" % (label, probe))
        check(len(frames) == FRAMES, "%s: %d frames in the movie, %d expected" % (label, len(frames), FRAMES))
        for i, (ours, theirs) in enumerate(zip(frames, expected)):
            compare("%s frame %d" % (label, i + 1), ours, theirs, tolerance)
        # quenbel-image reads the picture as the movie shows it; Pillow reads the PPM it writes.
        first = os.path.join(directory, "f001.%s" % extension)
        out = subprocess.run([TOOL, first, first + ".out.ppm"], capture_output=True, text=True)
        check(out.returncode == 0, "%s: quenbel-image exit %d, stderr: %s" % (label, out.returncode, out.stderr))
        if out.returncode == 0:
            compare("%s quenbel-image" % label, pillow_rgb(first + ".out.ppm"), expected[0], tolerance)
        print("%s: %d frames checked" % (label, len(frames)))
        if label in differing:
            off, total, worst = differing[label]
            print("  %d of %d samples (%.2f%%) differ from the judge's, by up to %d" % (off, total, 100.0 * off / total,
                                                                                 worst))


def run_large():
    directory = path("large")
    os.makedirs(directory)
    for size, extension in (((1920, 1080), "png"), ((3840, 2160), "png"), ((3840, 2160), "tif"),
                            ((1920, 1080), "jpg")):
        w, h = size
        red = Image.linear_gradient("L").resize(size)
        green = Image.effect_noise(size, 60).convert("L")
        blue = Image.radial_gradient("L").resize(size)
        for name in os.listdir(directory):
            os.remove(os.path.join(directory, name))
        picture = Image.merge("RGB", (red, green, blue))
        picture.save(os.path.join(directory, "f001." + extension))
        picture.transpose(Image.FLIP_LEFT_RIGHT).save(os.path.join(directory, "f002." + extension))
        label = "%dx%d %s" % (w, h, extension)
        result = convert(directory, extension, 2)
        check(result.returncode == 0, "%s: exit %d, stderr: %s" % (label, result.returncode, result.stderr))
        if result.returncode != 0:
            continue
        probe, frames = movie_frames(os.path.join(directory, "movie.avi"), w, h)
        check(len(frames) == 2, "%s: %d frames" % (label, len(frames)))
        for i, ours in enumerate(frames):
            expected = pillow_rgb(os.path.join(directory, "f%03d.%s" % (i + 1, extension)))
            check(ours == expected, "%s frame %d differs from Pillow's decode" % (label, i + 1))
        print("%s: checked" % label)


def run_damaged():
    good = noise("RGB", 1)
    cases = []
    for label, extension in (("png", "png"), ("jpeg", "jpg"), ("tiff", "tif"), ("webp", "webp"), ("tga", "tga"),
                             ("exr", "exr"), ("dpx", "dpx")):
        directory = path("damaged-" + label)
        os.makedirs(directory)
        if extension in ("exr", "dpx"):
            good.save(os.path.join(directory, "source.png"))
            magick(os.path.join(directory, "source.png"), os.path.join(directory, "f001." + extension))
        else:
            good.save(os.path.join(directory, "f001." + extension))
        whole = open(os.path.join(directory, "f001." + extension), "rb").read()
        cases.append((label + " cut in half", directory, extension, whole[:len(whole) // 2]))
    directory = path("damaged-other")
    os.makedirs(directory)
    good.save(os.path.join(directory, "f001.png"))
    cases.append(("png of zeros", directory, "png", bytes(4096)))
    cases.append(("exr of text", directory, "png", None))
    # A PNG header that claims 30000 x 30000 pixels, with a right checksum and no pixels.
    ihdr = b"IHDR" + struct.pack(">IIBBBBB", 30000, 30000, 8, 2, 0, 0, 0)
    import zlib
    huge = b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + ihdr + struct.pack(">I", zlib.crc32(ihdr))
    cases.append(("png claiming 30000 x 30000", directory, "png", huge))
    for label, directory, extension, second in cases:
        name = os.path.join(directory, "f002." + extension)
        if second is None:
            extension = "exr"
            shutil.copy(os.path.join(directory, "f001.png"), os.path.join(directory, "f001.exr"))
            name = os.path.join(directory, "f002.exr")
            open(name, "w").write("not a picture\n")
        else:
            open(name, "wb").write(second)
        result = convert(directory, extension, 2, "damaged.avi")
        check(result.returncode == 1, "%s: exit %d (expected 1), stderr: %s" % (label, result.returncode,
                                                                                 result.stderr))
        check("f002." + extension in result.stderr, "%s: stderr does not name the picture: %s" % (label,
                                                                                                  result.stderr))
        # A format that is read is never told as one that is not, nor as one not known.
        told_unread = any(text in result.stderr for text in ("この形式は読めません", "a format that is not read",
                                                               "の形式はわかりません", "is not known"))
        check(not told_unread, "%s: told as a format not read: %s" % (label, result.stderr))
        if os.path.exists(TOOL):
            out = subprocess.run([TOOL, name, name + ".ppm"], capture_output=True, text=True)
            reason = any(word in out.stderr for word in ("decoder", "claims", "OpenEXR file ends"))
            check(out.returncode == 1 and name in out.stderr and reason,
                  "%s: quenbel-image exit %d, stderr: %s" % (label, out.returncode, out.stderr))
        print("%s: refused" % label)


if os.path.exists(WORK):
    shutil.rmtree(WORK)
os.makedirs(WORK)
{"kinds": run_kinds, "large": run_large, "damaged": run_damaged}[GROUP]()
if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("all pass")
