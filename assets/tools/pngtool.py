#!/usr/bin/env python3
"""Small PNG helper for the asset pipeline (standard library only).

  pngtool.py strip FILE...          keep only IHDR, PLTE, tRNS, IDAT, IEND
                                    (drops background, time and text chunks)
  pngtool.py ico OUT.ico PNG...     Windows icon: 32-bit BMP entries for sizes
                                    below 256, a PNG entry for 256
  pngtool.py manifest ASSETS_DIR    writes ASSETS_DIR/pictures.tsv: every
                                    picture file with its scale, size and place
  pngtool.py check ASSETS_DIR       sizes, alpha channel, transparency and
                                    frame relations of the rendered pictures at
                                    every scale, and the manifest
"""

import hashlib
import math
import os
import struct
import subprocess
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


# Byte-wise addition modulo 256 of two rows held as integers: the low seven
# bits of every byte add without crossing into the next byte, the top bit is
# the exclusive or of both top bits and the carry that arrived into it.
def _add_bytes(x, y, low7, high1):
    return ((x & low7) + (y & low7)) ^ ((x ^ y) & high1)


def unfilter(ftype, line, prev, bpp=4):
    """Undoes one row's PNG filter (bpp bytes per pixel). None and Up work on
    whole rows; Sub is a prefix sum by doubling steps; Average and Paeth go
    byte by byte."""
    n = len(line)
    if ftype == 0:
        return bytes(line)
    low7 = int.from_bytes(b"\x7f" * n, "little")
    high1 = int.from_bytes(b"\x80" * n, "little")
    if ftype == 2:
        x = _add_bytes(int.from_bytes(line, "little"), int.from_bytes(prev, "little"), low7, high1)
        return x.to_bytes(n, "little")
    if ftype == 1:
        x = int.from_bytes(line, "little")
        mask = (1 << 8 * n) - 1
        shift = 8 * bpp
        while shift < 8 * n:
            x = _add_bytes(x, (x << shift) & mask, low7, high1)
            shift *= 2
        return x.to_bytes(n, "little")
    row = bytearray(line)
    for i in range(n):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        if ftype == 3:
            row[i] = (row[i] + ((a + b) >> 1)) & 255
        elif ftype == 4:
            c = prev[i - bpp] if i >= bpp else 0
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    return bytes(row)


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
        prev = bytes(stride)
        rows = []
        at = 0
        for _ in range(self.height):
            row = unfilter(raw[at], raw[at + 1:at + 1 + stride], prev)
            at += stride + 1
            rows.append(row)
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
STRIPS = [f"Image{n}" for n in range(20, 26)]
BIG_SIZE, STRIP_SIZE = (640, 407), (640, 73)
STRIP_Y = 407                                # the strips sit below the big pictures
ICON_SIZES = [16, 32, 48, 64, 128, 256]
ICO_SIZES = [16, 32, 48, 256]

# Every picture exists at these scales; the file name carries the suffix.
SCALES = [(1, ""), (1.5, "@1.5x"), (2, "@2x"), (3, "@3x")]
MANIFEST = "pictures.tsv"


def scaled(n, scale):
    """Pixel length of n logical pixels at a scale: the renderer zooms the
    drawing by exactly the scale and rounds the canvas up, so the last row or
    column is covered even when n * scale is not whole (407 * 1.5 -> 611)."""
    return math.ceil(n * scale)


def picture_files():
    """(file, picture, scale, width, height, x, y) of every picture file."""
    out = []
    for name in BIG + STRIPS:
        (w, h), y = (BIG_SIZE, 0) if name in BIG else (STRIP_SIZE, STRIP_Y)
        for scale, suffix in SCALES:
            out.append((f"{name}{suffix}.png", name, scale, scaled(w, scale), scaled(h, scale), 0, y))
    return out


def manifest_text():
    lines = ["# file\tpicture\tscale\twidth\theight\tx\ty",
             "# x, y: top-left corner in the window, logical pixels; width, height: pixels"]
    for f, name, scale, w, h, x, y in picture_files():
        lines.append(f"{f}\t{name}\t{scale:g}\t{w}\t{h}\t{x}\t{y}")
    return "\n".join(lines) + "\n"


def write_manifest(root):
    with open(os.path.join(root, MANIFEST), "w") as f:
        f.write(manifest_text())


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


def ink_box(img, threshold=8):
    """(left, top, right, bottom) of the pixels more opaque than threshold."""
    rows = rows_with_ink(img, threshold)
    cols = [x for x in range(img.width)
            if any(r[4 * x + 3] > threshold for r in img.pixels[rows[0]:rows[-1] + 1])] if rows else []
    return (cols[0], rows[0], cols[-1], rows[-1]) if rows and cols else None


def check_scale(c, root, scale, suffix):
    """Checks the pictures of one scale; returns them by name for the
    comparison with the 1x pictures."""
    imgs = {}
    tag = f" at {scale:g}x" if suffix else ""

    def load(name, w, h):
        path = os.path.join(root, name + suffix + ".png")
        c.expect(os.path.isfile(path), f"{path} exists")
        if not os.path.isfile(path):
            return None
        img = Image(path)
        c.expect(img.pixels is not None, f"{name}{tag}: 8-bit RGBA (colour type 6), not interlaced")
        c.expect((img.width, img.height) == (w, h), f"{name}{tag}: {img.width}x{img.height}, want {w}x{h}")
        extra = [k.decode() for k in img.kinds if k not in KEEP]
        c.expect(not extra, f"{name}{tag}: no metadata chunks (found {extra})")
        return img if img.pixels is not None and (img.width, img.height) == (w, h) else None

    # Logical rows are scaled down to whole device rows: a limit at logical
    # row r becomes the device row floor(r * scale) (the row that holds it).
    top, bottom = math.floor(20 * scale), scaled(386, scale) - 1
    for name in BIG:
        img = load(name, scaled(BIG_SIZE[0], scale), scaled(BIG_SIZE[1], scale))
        if img is None:
            continue
        imgs[name] = img
        frac = opaque_fraction(img)
        c.expect(0.03 < frac < 0.5, f"{name}{tag}: {frac:.1%} of pixels drawn, want mostly transparent")
        ink = rows_with_ink(img, threshold=8)
        c.expect(ink and ink[0] >= top and ink[-1] <= bottom,
                 f"{name}{tag}: content within rows {top}..{bottom} "
                 f"(found {ink[0] if ink else '-'}..{ink[-1] if ink else '-'})")
        c.expect(img.alpha()[0] == 0, f"{name}{tag}: corner transparent")

    for name in STRIPS:
        img = load(name, scaled(STRIP_SIZE[0], scale), scaled(STRIP_SIZE[1], scale))
        if img is None:
            continue
        imgs[name] = img
        frac = opaque_fraction(img)
        c.expect(0.01 < frac < 0.4, f"{name}{tag}: {frac:.1%} of pixels drawn, want text on transparency")
        ink = rows_with_ink(img, threshold=8)
        # logical rows 0..16 lie under the button (the instructions have no button)
        low = math.floor((4 if name == "Image20" else 17) * scale)
        c.expect(ink and ink[0] >= low, f"{name}{tag}: text starts at row {ink[0] if ink else '-'}, want >= {low}")
        colours = {r[i:i + 3] for r in img.pixels for i in range(0, len(r), 4) if r[i + 3] > 0}
        c.expect(colours <= {b"\0\0\0"}, f"{name}{tag}: black text only")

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
        return changed > 500 * scale * scale and lost == 0, changed, lost

    if all(n in imgs for n in BIG):
        h13 = hashlib.sha256(open(os.path.join(root, f"Image13{suffix}.png"), "rb").read()).digest()
        h14 = hashlib.sha256(open(os.path.join(root, f"Image14{suffix}.png"), "rb").read()).digest()
        c.expect(h13 == h14, f"Image14{suffix}.png is byte-identical to Image13{suffix}.png")
        for base, more in (("Image10", "Image11"), ("Image15", "Image16"),
                           ("Image13", "Image15"), ("Image12", "Image10")):
            ok, changed, lost = only_adds(base, more)
            c.expect(ok, f"{more}{tag} only adds to {base} ({changed} pixels changed, {lost} lost opacity)")
        c.expect(not same("Image17", "Image18"), f"Image17 and Image18 differ{tag}")
        # pictures with the same pad place share the pad's pixels exactly
        x0, y0, x1, y1 = (scaled(v, scale) for v in (0, 150, 120, 340))  # the waiting pad's left grip
        a = [r[x0 * 4:x1 * 4] for r in imgs["Image12"].pixels[y0:y1]]
        b = [r[x0 * 4:x1 * 4] for r in imgs["Image11"].pixels[y0:y1]]
        c.expect(a == b, f"waiting frames{tag}: pad's left grip identical in Image12 and Image11")
    return imgs


def check_same_drawing(c, base, imgs, scale):
    """A scaled picture shows the 1x drawing, enlarged: its ink covers
    scale^2 times the area (summed alpha, within 3 %) and its ink box is the
    1x box times the scale (within two pixels)."""
    for name, img in imgs.items():
        if name not in base:
            continue
        one = base[name]
        area1 = sum(one.alpha()) * scale * scale
        area = sum(img.alpha())
        c.expect(abs(area - area1) <= 0.03 * area1,
                 f"{name} at {scale:g}x: ink area {area / 255:.0f} px, want {area1 / 255:.0f} (1x times {scale * scale:g})")
        b1, b = ink_box(one), ink_box(img)
        want = tuple(v * scale for v in b1) if b1 else None
        c.expect(b and want and all(abs(u - v) <= 2 + scale for u, v in zip(b, want)),
                 f"{name} at {scale:g}x: ink box {b}, want about {want}")


def check_sharpness(c, root):
    """Each scale's render is crisper than the 1x picture enlarged to its
    size (tools/sharpness.py), on the text strip of the instructions at every
    scale and a big picture at 2x; and the measure tells a plain enlargement
    of the 1x picture, smooth or blocky, from a render."""
    import sharpness
    strip = sharpness.luminance(os.path.join(root, "Image20.png"))
    for name, scale, suffix in [("Image20", s, x) for s, x in SCALES[1:]] + [("Image11", 2, "@2x")]:
        one = strip if name == "Image20" else sharpness.luminance(os.path.join(root, name + ".png"))
        ok, lines = sharpness.compare(sharpness.luminance(os.path.join(root, name + suffix + ".png")), one)
        c.expect(ok, f"{name}{suffix}.png crisper than {name}.png enlarged: " + "; ".join(lines).format(sharp="", ref=""))
    # the command line: 0 sharper, 1 not sharper, 2 bad input
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sharpness.py")
    for want, args in ((0, ["Image20@1.5x.png", "Image20.png"]), (1, ["Image20.png", "Image20.png"]),
                       (2, ["Image20.png", "Image20@2x.png"]), (2, ["Image20.png", "Image11.png"])):
        run = subprocess.run([sys.executable, tool, "compare"] + [os.path.join(root, a) for a in args],
                             capture_output=True, text=True, check=False)
        c.expect(run.returncode == want, f"sharpness.py compare {' '.join(args)}: exit {run.returncode}, want {want}")

    for scale in (1.5, 2):
        w, h = scaled(STRIP_SIZE[0], scale), scaled(STRIP_SIZE[1], scale)
        for nearest in (False, True):
            ok, lines = sharpness.compare(sharpness.upscale(strip, w, h, nearest), strip)
            c.expect(not ok, f"Image20.png enlarged {scale:g}x ({'nearest' if nearest else 'bilinear'}) "
                     "is not taken for a render: " + "; ".join(lines).format(sharp="", ref=""))


def check(root):
    c = Checker()
    base = {}
    for scale, suffix in SCALES:
        imgs = check_scale(c, root, scale, suffix)
        if scale == 1:
            base = imgs
        else:
            check_same_drawing(c, base, imgs, scale)

    if all(os.path.isfile(os.path.join(root, f[0])) for f in picture_files()):
        check_sharpness(c, root)

    path = os.path.join(root, MANIFEST)
    c.expect(os.path.isfile(path) and open(path).read() == manifest_text(),
             f"{MANIFEST} lists every picture file with its scale and size (re-run render.sh)")

    for n in ICON_SIZES:
        icon = os.path.join(root, "icon", f"padwright-{n}.png")
        c.expect(os.path.isfile(icon), f"{icon} exists")
        if os.path.isfile(icon):
            img = Image(icon)
            c.expect(img.pixels is not None and (img.width, img.height) == (n, n),
                     f"icon {n}: 8-bit RGBA, {img.width}x{img.height}")
            extra = [k.decode() for k in img.kinds if k not in KEEP]
            c.expect(not extra, f"icon {n}: no metadata chunks (found {extra})")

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
    if len(argv) == 3 and argv[1] == "manifest":
        write_manifest(argv[2])
        return 0
    if len(argv) == 3 and argv[1] == "check":
        return 0 if check(argv[2]) else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
