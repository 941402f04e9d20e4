#!/usr/bin/env python3
"""Small PNG helper for the asset pipeline (standard library only).

  pngtool.py strip FILE...          keep only IHDR, PLTE, tRNS, IDAT, IEND
                                    (drops background, time and text chunks)
  pngtool.py ico OUT.ico PNG...     Windows icon: 32-bit BMP entries for sizes
                                    below 256, a PNG entry for 256
  pngtool.py check ASSETS_DIR       sizes, alpha channel, transparency and
                                    frame relations of the rendered pictures
"""

import hashlib
import os
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
KEEP = {b"IHDR", b"PLTE", b"tRNS", b"IDAT", b"IEND"}


def chunks(data):
    if data[:8] != SIGNATURE:
        raise ValueError("not a PNG file")
    at = 8
    while at < len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        yield kind, data[at + 8:at + 8 + size]
        at += size + 12


def make_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def strip(path):
    with open(path, "rb") as f:
        data = f.read()
    out = SIGNATURE + b"".join(make_chunk(k, b) for k, b in chunks(data) if k in KEEP)
    with open(path, "wb") as f:
        f.write(out)


class Image:
    """An 8-bit RGBA, non-interlaced PNG decoded into rows of bytes."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        idat = []
        self.kinds = []
        for kind, body in chunks(self.data):
            self.kinds.append(kind)
            if kind == b"IHDR":
                (self.width, self.height, self.depth, self.colour,
                 _, _, self.interlace) = struct.unpack(">IIBBBBB", body)
            elif kind == b"IDAT":
                idat.append(body)
        if self.colour != 6 or self.depth != 8 or self.interlace:
            self.pixels = None       # not RGBA 8 bit: reported by check
            return
        raw = zlib.decompress(b"".join(idat))
        stride = self.width * 4
        prev = bytearray(stride)
        rows = []
        at = 0
        for _ in range(self.height):
            ftype, row = raw[at], bytearray(raw[at + 1:at + 1 + stride])
            at += stride + 1
            for i in range(stride):
                a = row[i - 4] if i >= 4 else 0
                b = prev[i]
                c = prev[i - 4] if i >= 4 else 0
                if ftype == 1:
                    row[i] = (row[i] + a) & 255
                elif ftype == 2:
                    row[i] = (row[i] + b) & 255
                elif ftype == 3:
                    row[i] = (row[i] + ((a + b) >> 1)) & 255
                elif ftype == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            rows.append(bytes(row))
            prev = row
        self.pixels = rows

    def alpha(self):
        return b"".join(r[3::4] for r in self.pixels)


def ico(out, paths):
    entries = []
    for path in paths:
        img = Image(path)
        if img.pixels is None or img.width != img.height:
            raise ValueError(f"{path}: needs a square 8-bit RGBA PNG")
        n = img.width
        if n >= 256:
            with open(path, "rb") as f:
                blob = f.read()
        else:
            # BITMAPINFOHEADER (height doubled for the AND mask), BGRA rows
            # bottom-up, then a 1-bit AND mask (all zero: alpha decides)
            header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
            xor = bytearray()
            for row in reversed(img.pixels):
                for i in range(0, len(row), 4):
                    r, g, b, a = row[i:i + 4]
                    xor += bytes((b, g, r, a))
            mask_stride = ((n + 31) // 32) * 4
            blob = header + bytes(xor) + bytes(mask_stride * n)
        entries.append((n, blob))
    head = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    table, body = b"", b""
    for n, blob in entries:
        dim = 0 if n >= 256 else n
        table += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(body))
        body += blob
    with open(out, "wb") as f:
        f.write(head + table + body)


# ------------------------------------------------------------------ check
BIG = [f"Image{n}" for n in range(10, 19)]
STRIPS = [f"Image{n}" for n in range(20, 25)]
ICON_SIZES = [16, 32, 48, 64, 128, 256]
ICO_SIZES = [16, 32, 48, 256]


class Checker:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def expect(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL: {what}")


def opaque_fraction(img):
    a = img.alpha()
    return sum(1 for v in a if v > 0) / len(a)


def rows_with_ink(img, threshold=0):
    return [y for y, r in enumerate(img.pixels) if any(v > threshold for v in r[3::4])]


def check(root):
    c = Checker()
    imgs = {}

    def load(name, path, w, h):
        c.expect(os.path.isfile(path), f"{path} exists")
        if not os.path.isfile(path):
            return None
        img = Image(path)
        c.expect(img.pixels is not None, f"{name}: 8-bit RGBA (colour type 6), not interlaced")
        c.expect((img.width, img.height) == (w, h), f"{name}: {img.width}x{img.height}, want {w}x{h}")
        extra = [k.decode() for k in img.kinds if k not in KEEP]
        c.expect(not extra, f"{name}: no metadata chunks (found {extra})")
        return img if img.pixels is not None else None

    for name in BIG:
        img = load(name, os.path.join(root, name + ".png"), 640, 407)
        if img is None:
            continue
        imgs[name] = img
        frac = opaque_fraction(img)
        c.expect(0.03 < frac < 0.5, f"{name}: {frac:.1%} of pixels drawn, want mostly transparent")
        ink = rows_with_ink(img, threshold=8)
        c.expect(ink and ink[0] >= 20 and ink[-1] <= 385,
                 f"{name}: content within rows 20..385 (found {ink[0] if ink else '-'}..{ink[-1] if ink else '-'})")
        c.expect(img.alpha()[0] == 0, f"{name}: corner transparent")

    for name in STRIPS:
        img = load(name, os.path.join(root, name + ".png"), 640, 73)
        if img is None:
            continue
        imgs[name] = img
        frac = opaque_fraction(img)
        c.expect(0.01 < frac < 0.4, f"{name}: {frac:.1%} of pixels drawn, want text on transparency")
        ink = rows_with_ink(img, threshold=8)
        low = 4 if name == "Image20" else 17    # rows 0..16 lie under the button
        c.expect(ink and ink[0] >= low, f"{name}: text starts at row {ink[0] if ink else '-'}, want >= {low}")
        colours = {r[i:i + 3] for r in img.pixels for i in range(0, len(r), 4) if r[i + 3] > 0}
        c.expect(colours <= {b"\0\0\0"}, f"{name}: black text only")

    # frame relations
    def same(a, b):
        return imgs[a].pixels == imgs[b].pixels

    def only_adds(base, more):
        """more keeps every drawn pixel of base and draws something new."""
        changed = 0
        lost = 0
        for ra, rb in zip(imgs[base].pixels, imgs[more].pixels):
            for i in range(0, len(ra), 4):
                if ra[i:i + 4] != rb[i:i + 4]:
                    changed += 1
                    if rb[i + 3] < ra[i + 3]:
                        lost += 1
        return changed > 500 and lost == 0, changed, lost

    if all(n in imgs for n in BIG):
        h13 = hashlib.sha256(open(os.path.join(root, "Image13.png"), "rb").read()).digest()
        h14 = hashlib.sha256(open(os.path.join(root, "Image14.png"), "rb").read()).digest()
        c.expect(h13 == h14, "Image14.png is byte-identical to Image13.png")
        for base, more in (("Image10", "Image11"), ("Image15", "Image16"),
                           ("Image13", "Image15"), ("Image12", "Image10")):
            ok, changed, lost = only_adds(base, more)
            c.expect(ok, f"{more} only adds to {base} ({changed} pixels changed, {lost} lost opacity)")
        c.expect(not same("Image17", "Image18"), "Image17 and Image18 differ")
        # pictures with the same pad place share the pad's pixels exactly
        box = (0, 150, 120, 340)  # left part of the waiting pad, away from highlights
        a = [r[box[0] * 4:box[2] * 4] for r in imgs["Image12"].pixels[box[1]:box[3]]]
        b = [r[box[0] * 4:box[2] * 4] for r in imgs["Image11"].pixels[box[1]:box[3]]]
        c.expect(a == b, "waiting frames: pad's left grip identical in Image12 and Image11")

    for n in ICON_SIZES:
        load(f"icon {n}", os.path.join(root, "icon", f"padwright-{n}.png"), n, n)

    ico_path = os.path.join(root, "icon", "padwright.ico")
    c.expect(os.path.isfile(ico_path), "padwright.ico exists")
    if os.path.isfile(ico_path):
        data = open(ico_path, "rb").read()
        reserved, kind, count = struct.unpack("<HHH", data[:6])
        c.expect(reserved == 0 and kind == 1, "padwright.ico: icon header")
        sizes = []
        for i in range(count):
            w, h, _, _, planes, bpp, size, off = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
            sizes.append(w or 256)
            c.expect(off + size <= len(data), f"padwright.ico: entry {i} inside the file")
            blob = data[off:off + size]
            if (w or 256) == 256:
                c.expect(blob[:8] == SIGNATURE, "padwright.ico: 256 entry is PNG")
            else:
                hdr = struct.unpack("<IiiHH", blob[:16])
                c.expect(hdr == (40, w, 2 * w, 1, 32), f"padwright.ico: {w}px entry is a 32-bit DIB")
        c.expect(sizes == ICO_SIZES, f"padwright.ico sizes {sizes}, want {ICO_SIZES}")

    print(f"{c.passed} passed, {c.failed} failed")
    return c.failed == 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "strip":
        for p in argv[2:]:
            strip(p)
        return 0
    if len(argv) >= 4 and argv[1] == "ico":
        ico(argv[2], argv[3:])
        return 0
    if len(argv) == 3 and argv[1] == "check":
        return 0 if check(argv[2]) else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
