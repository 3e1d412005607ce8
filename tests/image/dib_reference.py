#!/usr/bin/python3
"""Decodes a picture with an independent reader and writes its colours as a binary PPM.

usage: dib_reference.py READER INPUT OUTPUT.ppm
READER is "pillow", "magick" (ImageMagick's convert) or "suite:NAME", bmpsuite's own reference
rendering html/NAME.png next to the g/ q/ b/ folders of INPUT. Alpha is dropped, as the
converter drops it. Run with Debian's /usr/bin/python3, which has Pillow.
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image


def main():
    reader, source, output = sys.argv[1:4]
    if reader == "pillow":
        picture = Image.open(source)
    elif reader == "magick":
        with tempfile.TemporaryDirectory() as work:
            decoded = os.path.join(work, "decoded.ppm")
            subprocess.run(["convert", source, "-alpha", "off", "-depth", "8", "ppm:" + decoded],
                           check=True, capture_output=True)
            picture = Image.open(decoded)
            picture.load()
    elif reader.startswith("suite:"):
        suite = os.path.dirname(os.path.dirname(os.path.abspath(source)))
        picture = Image.open(os.path.join(suite, "html", reader[len("suite:"):] + ".png"))
    else:
        sys.exit("unknown reader " + reader)
    picture.convert("RGB").save(output, "PPM")


if __name__ == "__main__":
    main()
