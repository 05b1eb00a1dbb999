#!/usr/bin/env python3
"""Writes three generated 12-megapixel phone photos (4032 x 3024, stored sideways with EXIF
orientation 6) into a folder: sharp edges, fine text and noise, where two ways of shrinking a
picture differ most. Made at bench time with ImageMagick; nothing large is kept in the repository.
Usage: make-test-photos.py FOLDER"""
import os
import random
import struct
import subprocess
import sys

CONVERT = "/usr/bin/convert"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"   # fonts-dejavu-core
WIDTH, HEIGHT = 4032, 3024


def exif_orientation_segment(orientation):
    tiff = b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", 1)
    tiff += struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack("<I", 0)
    payload = b"Exif\x00\x00" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload


def draw_commands(kind, rng):
    base = ["-size", f"{WIDTH}x{HEIGHT}", "gradient:#3060a0-#e0c080"]
    if kind == "edges":
        rects = []
        for _ in range(300):
            x, y = rng.randrange(WIDTH), rng.randrange(HEIGHT)
            w, h = rng.randrange(4, 600), rng.randrange(4, 400)
            rects += ["-fill", "#%06x" % rng.randrange(1 << 24), "-draw", f"rectangle {x},{y} {x + w},{y + h}"]
        return base + rects
    if kind == "text":
        lines = []
        for row, y in enumerate(range(20, HEIGHT, 26)):
            lines += ["-annotate", f"+10+{y}", f"Take {row}, bar 17: mic 2 off-axis, gain -6 dB, "
                      "the quick brown fox jumps over the lazy dog 0123456789 " * 2]
        return base + ["-font", FONT, "-fill", "black", "-pointsize", "22"] + lines
    return base + ["-attenuate", "0.6", "+noise", "Gaussian"]


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(14)
    for kind in ("edges", "text", "noise"):
        path = os.path.join(folder, f"{kind}.jpg")
        plain = path + ".plain.jpg"
        subprocess.run([CONVERT] + draw_commands(kind, rng) + ["-quality", "92", plain], check=True)
        with open(plain, "rb") as f:
            data = f.read()
        os.remove(plain)
        with open(path, "wb") as f:
            f.write(data[:2] + exif_orientation_segment(6) + data[2:])
        print(path)


if __name__ == "__main__":
    main()
