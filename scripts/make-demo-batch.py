#!/usr/bin/env python3
"""Makes a demo roll: a dozen drawn "scans" and a manifest in the plug-in's
format, in a fresh folder under /tmp (or the folder given), and prints the
manifest's path.

The frames are drawn here (sky gradients, a sun, hills, a town, still lifes)
on a film strip's rebate with its frame number. Most are JPEG, some TIFF, one
a camera raw DNG (a Bayer mosaic of the drawn picture with an embedded JPEG
preview, as cameras write them); some carry the scanner's EXIF. Uses vips
(libvips-tools) for the image files and exiftool for the EXIF.

    scripts/make-demo-batch.py [FOLDER]
"""
import datetime
import json
import math
import os
import struct
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 720, 480  # the whole scan, rebate included (3:2, even for the mosaic)
REBATE = 36               # dark film edge around the picture
FRAMES = 12

# 5 x 7 glyphs of the edge print.
GLYPHS = {
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    " ": ["00000"] * 7,
}

# Per frame: (kind, scene, has EXIF). Kinds: jpg, tif, dng.
ROLL = [
    ("jpg", "landscape", True), ("jpg", "town", True), ("tif", "still", True),
    ("jpg", "landscape", False), ("jpg", "town", False), ("jpg", "still", True),
    ("tif", "landscape", False), ("jpg", "town", True), ("jpg", "still", False),
    ("dng", "landscape", False), ("jpg", "town", False), ("tif", "still", False),
]

PALETTES = [  # sky top, sky bottom, sun, far hills, near hills
    ((40, 90, 170), (250, 190, 120), (255, 235, 160), (90, 110, 140), (40, 70, 60)),
    ((20, 30, 80), (230, 110, 90), (255, 210, 120), (70, 60, 100), (30, 35, 55)),
    ((110, 170, 230), (220, 235, 250), (255, 255, 230), (100, 150, 110), (50, 110, 60)),
    ((60, 40, 90), (250, 150, 80), (255, 190, 90), (120, 70, 80), (60, 40, 50)),
]


def lerp(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))


def put_text(img, x0, y0, text, scale, colour):
    x = x0
    for ch in text:
        glyph = GLYPHS.get(ch, GLYPHS[" "])
        for gy, row in enumerate(glyph):
            for gx, bit in enumerate(row):
                if bit == "1":
                    fill_rect(img, x + gx * scale, y0 + gy * scale, scale, scale, colour)
        x += 6 * scale


def fill_rect(img, x, y, w, h, colour):
    x0, x1 = max(0, x), min(WIDTH, x + w)
    if x1 <= x0:
        return
    span = bytes(colour) * (x1 - x0)
    for yy in range(max(0, y), min(HEIGHT, y + h)):
        at = (yy * WIDTH + x0) * 3
        img[at:at + len(span)] = span


def fill_circle(img, cx, cy, r, colour, clip=None):
    top, bottom = (REBATE, HEIGHT - REBATE) if clip is None else clip
    for yy in range(max(top, cy - r), min(bottom, cy + r + 1)):
        half = int(math.sqrt(max(0, r * r - (yy - cy) ** 2)))
        x0, x1 = max(REBATE, cx - half), min(WIDTH - REBATE, cx + half + 1)
        if x1 > x0:
            at = (yy * WIDTH + x0) * 3
            img[at:at + (x1 - x0) * 3] = bytes(colour) * (x1 - x0)


def sky(img, top, bottom, horizon):
    for yy in range(REBATE, HEIGHT - REBATE):
        t = min(1.0, (yy - REBATE) / max(1, horizon - REBATE))
        fill_rect(img, REBATE, yy, WIDTH - 2 * REBATE, 1, lerp(top, bottom, t))


def hills(img, colour, base, amp, freq, phase):
    for x in range(REBATE, WIDTH - REBATE):
        h = int(base - amp * (math.sin(x * freq + phase) * 0.6 + math.sin(x * freq * 2.3 + phase * 1.7) * 0.4))
        shade = lerp(colour, (0, 0, 0), 0.25 * (x - REBATE) / (WIDTH - 2 * REBATE))
        for yy in range(max(REBATE, h), HEIGHT - REBATE):
            at = (yy * WIDTH + x) * 3
            img[at:at + 3] = bytes(shade)


def landscape(img, n):
    top, bottom, sun, far, near = PALETTES[n % len(PALETTES)]
    horizon = 300 + (n % 3) * 20
    sky(img, top, bottom, horizon)
    fill_circle(img, 160 + (n * 97) % 400, 130 + (n * 31) % 120, 38 + n % 4 * 6, sun)
    hills(img, far, horizon - 20, 40, 0.011 + n * 0.001, n)
    hills(img, near, horizon + 50, 35, 0.017, n * 2.1)


def town(img, n):
    top, bottom, sun, far, near = PALETTES[(n + 1) % len(PALETTES)]
    ground = HEIGHT - REBATE - 60
    sky(img, top, bottom, ground)
    fill_circle(img, WIDTH - 170 - (n * 53) % 200, 110, 30, sun)
    x = REBATE + 10
    k = n
    while x < WIDTH - REBATE - 40:
        k = (k * 1103515245 + 12345) & 0x7FFFFFFF
        w, h = 50 + k % 50, 110 + (k >> 8) % 200
        body = lerp(far, near, ((k >> 4) % 10) / 10)
        fill_rect(img, x, ground - h, w, h, body)
        for wy in range(ground - h + 12, ground - 14, 22):
            for wx in range(x + 8, x + w - 12, 16):
                lit = ((wx * 7 + wy * 13 + n) % 5) < 2
                fill_rect(img, wx, wy, 7, 10, (255, 220, 120) if lit else lerp(body, (0, 0, 0), 0.4))
        x += w + 6 + (k >> 12) % 12
    fill_rect(img, REBATE, ground, WIDTH - 2 * REBATE, HEIGHT - REBATE - ground, (70, 70, 75))


def still(img, n):
    wall = lerp((200, 180, 150), (120, 140, 170), (n % 4) / 3)
    table = lerp((120, 80, 50), (60, 60, 70), (n % 3) / 2)
    sky(img, lerp(wall, (255, 255, 255), 0.2), wall, 300)
    fill_rect(img, REBATE, 300, WIDTH - 2 * REBATE, HEIGHT - REBATE - 300, table)
    fruit = [(220, 60, 40), (240, 190, 40), (90, 160, 60), (150, 60, 130)]
    for i in range(3 + n % 2):
        cx, r = 200 + i * 110 + (n * 17) % 40, 45 + (i * 13 + n) % 25
        fill_circle(img, cx + 8, 300 + 6, r, lerp(table, (0, 0, 0), 0.35))
        fill_circle(img, cx, 300 - r // 2, r, fruit[(i + n) % len(fruit)])
        fill_circle(img, cx - r // 3, 300 - r // 2 - r // 3, max(4, r // 5), (255, 255, 240))
    fill_rect(img, 120, 150, 60, 150, lerp(wall, (20, 40, 90), 0.7))  # a bottle
    fill_rect(img, 138, 110, 24, 40, lerp(wall, (20, 40, 90), 0.7))


def draw_frame(n):
    img = bytearray(bytes((18, 14, 12)) * (WIDTH * HEIGHT))  # the rebate
    {"landscape": landscape, "town": town, "still": still}[ROLL[n - 1][1]](img, n)
    orange = (235, 140, 40)
    put_text(img, REBATE, HEIGHT - REBATE + 6, f"{n}  KELVRA 400", 3, orange)
    put_text(img, WIDTH - REBATE - 6 * 3 * 3, HEIGHT - REBATE + 6, f"{n}A", 3, orange)
    for sx in range(REBATE // 2, WIDTH, 48):  # sprocket holes
        fill_rect(img, sx, 8, 22, 16, (235, 230, 220))
    return img


def write_ppm(path, img):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
        f.write(img)


def vips(*args):
    subprocess.run(["vips", *args], check=True, stdout=subprocess.DEVNULL)


# ---- camera raw ---------------------------------------------------------------------------

BLACK, WHITE = 512, 16383
NEUTRAL = (0.4535, 1.0, 0.6660)  # as-shot white balance: R, G, B multipliers of the sensor
COLOR_MATRIX = (0.6722, -0.0635, -0.0963, -0.4287, 1.2460, 0.2028, -0.0908, 0.2162, 0.5668)


def mosaic(img):
    """RGGB samples of the picture, linear, white-balanced as a sensor sees it."""
    lut = [int((v / 255.0) ** 2.2 * (WHITE - BLACK)) for v in range(256)]
    out = bytearray(WIDTH * HEIGHT * 2)
    for y in range(HEIGHT):
        for x in range(WIDTH):
            c = (0 if x % 2 == 0 else 1) if y % 2 == 0 else (1 if x % 2 == 0 else 2)
            v = BLACK + int(lut[img[(y * WIDTH + x) * 3 + c]] * NEUTRAL[c])
            struct.pack_into("<H", out, (y * WIDTH + x) * 2, v)
    return bytes(out)


class Ifd:
    """One TIFF directory; values that don't fit in an entry go after it."""

    def __init__(self):
        self.entries = {}

    def add(self, tag, typ, values):
        self.entries[tag] = (typ, values)

    def ascii(self, tag, text):
        self.add(tag, 2, text.encode() + b"\0")

    def size(self):
        return 2 + 12 * len(self.entries) + 4 + sum(
            (len(self.payload(t, v)) + 1) & ~1 for t, v in self.entries.values() if len(self.payload(t, v)) > 4)

    @staticmethod
    def payload(typ, values):
        if typ in (1, 2, 7):
            return bytes(values)
        if typ == 3:
            return struct.pack("<%dH" % len(values), *values)
        if typ == 4:
            return struct.pack("<%dI" % len(values), *values)
        if typ in (5, 10):
            out = b""
            for v in values:
                out += struct.pack("<ii" if typ == 10 else "<II", int(round(v * 10000)), 10000)
            return out
        raise ValueError(typ)

    def emit(self, at, next_ifd=0):
        """The directory's bytes when written at offset `at`."""
        extra_at = at + 2 + 12 * len(self.entries) + 4
        head, extra = struct.pack("<H", len(self.entries)), b""
        for tag in sorted(self.entries):
            typ, values = self.entries[tag]
            data = self.payload(typ, values)
            count = len(values) if typ != 2 else len(data)
            if len(data) <= 4:
                head += struct.pack("<HHI", tag, typ, count) + data.ljust(4, b"\0")
            else:
                head += struct.pack("<HHII", tag, typ, count, extra_at + len(extra))
                extra += data + (b"\0" if len(data) % 2 else b"")
        return head + struct.pack("<I", next_ifd) + extra


def strip_ifd(subfile_type, bits, compression, photometric, length):
    """A directory of one image in one strip; its offset is placed later."""
    ifd = Ifd()
    ifd.add(254, 4, [subfile_type])
    ifd.add(256, 4, [WIDTH])
    ifd.add(257, 4, [HEIGHT])
    ifd.add(258, 3, bits)
    ifd.add(259, 3, [compression])
    ifd.add(262, 3, [photometric])
    ifd.add(273, 4, [0])
    ifd.add(277, 3, [len(bits)])
    ifd.add(278, 4, [HEIGHT])
    ifd.add(279, 4, [length])
    ifd.add(284, 3, [1])
    return ifd


def write_dng(path, img, preview_jpeg, when):
    """IFD0: the embedded preview (JPEG) and the camera's tags; its SubIFD:
    the uncompressed 16-bit CFA raw."""
    raw_pixels = mosaic(img)
    raw = strip_ifd(0, [16], 1, 32803, len(raw_pixels))
    raw.add(33421, 3, [2, 2])
    raw.add(33422, 1, [0, 1, 1, 2])
    raw.add(50710, 1, [0, 1, 2])
    raw.add(50711, 3, [1])
    raw.add(50714, 4, [BLACK])
    raw.add(50717, 4, [WHITE])

    ifd0 = strip_ifd(1, [8, 8, 8], 7, 6, len(preview_jpeg))
    ifd0.add(330, 4, [0])  # placed below
    ifd0.ascii(271, "Kelvra")
    ifd0.ascii(272, "Demo Camera")
    ifd0.add(274, 3, [1])
    ifd0.ascii(305, "make-demo-batch")
    ifd0.ascii(306, when.strftime("%Y:%m:%d %H:%M:%S"))
    ifd0.add(50706, 1, [1, 4, 0, 0])
    ifd0.add(50707, 1, [1, 1, 0, 0])
    ifd0.ascii(50708, "Kelvra Demo Camera")
    ifd0.add(50721, 10, list(COLOR_MATRIX))
    ifd0.add(50728, 5, list(NEUTRAL))
    ifd0.add(50778, 3, [21])

    at_raw = 8 + ifd0.size()
    at_jpeg = at_raw + raw.size()
    at_pixels = at_jpeg + ((len(preview_jpeg) + 1) & ~1)
    ifd0.add(273, 4, [at_jpeg])
    ifd0.add(330, 4, [at_raw])
    raw.add(273, 4, [at_pixels])
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", 8))
        f.write(ifd0.emit(8))
        f.write(raw.emit(at_raw))
        f.write(preview_jpeg + (b"\0" if len(preview_jpeg) % 2 else b""))
        f.write(raw_pixels)


# ---- the roll ---------------------------------------------------------------------------


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="kelvra-demo-", dir="/tmp")
    os.makedirs(folder, exist_ok=True)
    shot = datetime.datetime(2024, 5, 18, 9, 12, 0)
    photos, exif_files = [], []
    for n in range(1, FRAMES + 1):
        kind, _, with_exif = ROLL[n - 1]
        img = draw_frame(n)
        name = f"roll-{n:02d}.{kind}"
        path = os.path.join(folder, name)
        ppm = os.path.join(folder, f".frame-{n:02d}.ppm")
        write_ppm(ppm, img)
        when = shot + datetime.timedelta(minutes=37 * n)
        if kind == "jpg":
            vips("copy", ppm, path + "[Q=90]")
        elif kind == "tif":
            vips("copy", ppm, path + "[compression=lzw]")
        else:
            preview = os.path.join(folder, f".preview-{n:02d}.jpg")
            vips("copy", ppm, preview + "[Q=85,strip]")
            with open(preview, "rb") as f:
                write_dng(path, img, f.read(), when)
            os.remove(preview)
        os.remove(ppm)
        if with_exif:
            exif_files.append((path, n, when))
        photos.append({
            "path": path,
            "catalog_id": str(1000 + n),
            "capture_time": when.strftime("%Y-%m-%dT%H:%M:%S") if with_exif else None,
            "filename": name,
        })
    for path, n, when in exif_files:
        stamp = when.strftime("%Y:%m:%d %H:%M:%S")
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-Make=Kelvra", "-Model=Demo Film Scanner",
                        "-Software=make-demo-batch", f"-DateTimeOriginal={stamp}", f"-CreateDate={stamp}",
                        f"-ImageDescription=Demo roll, frame {n}", "-Artist=Kelvra demo", path],
                       check=True, stdout=subprocess.DEVNULL)
    manifest = os.path.join(folder, "manifest.json")
    with open(manifest, "w") as f:
        json.dump({
            "timestamp": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "photos": photos,
            "session_id": "demo-" + os.path.basename(os.path.normpath(folder)),
            "output_dir": folder,
            "mode": "helper",
            "lockFile": manifest + ".lock",
        }, f, indent=2)
        f.write("\n")
    print(manifest)


if __name__ == "__main__":
    main()
