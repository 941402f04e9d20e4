#!/usr/bin/env python3
"""Edge sharpness of pictures, to tell a render made for a scale from a
smaller picture enlarged to that scale (standard library only).

  sharpness.py measure PNG...
      prints the edge energy of each picture

  sharpness.py compare [--min-ratio R] [--max-blocky B] [--nearest] SHARP REF
      REF may be smaller than SHARP: it is first enlarged to SHARP's size
      (bilinear, or --nearest). Prints both energies and their ratio. Exit 0
      when SHARP's energy is at least R times REF's (default 1.25) and, for
      a scale p/q with p, q <= 4 (1.5, 2, 3...), SHARP is not blocky (below
      B, default 0.9); 1 when it is not sharper; 2 on bad input (unreadable
      file, REF larger than SHARP or of another shape).

  sharpness.py upscale [--nearest] IN OUT WIDTH HEIGHT
      writes IN enlarged to WIDTH x HEIGHT (opaque RGB on the background)

Pictures are read as 8-bit grey, RGB or RGBA PNG; transparent parts are laid
on the window's cream (#FFFBF0, --background RRGGBB to change it) and the
luminance (0..255) is measured.

Edge energy is the mean over the picture of dx^2 + dy^2, the squared
differences to the right and lower neighbour. A drawing rendered at 2x has
edges about one pixel wide; the 1x drawing enlarged smoothly (bilinear, as
a system stretches a window it thinks cannot scale itself) spreads each edge
over two or more pixels of smaller steps, and the squares of smaller steps
add up to less (the renders here measure 2 to 3.5 times the energy).
Enlarging with --nearest keeps edges hard, but every edge sits on the grid
of the smaller picture: for a scale p/q, on q of every p pixel phases. That
is what "blocky" reports: the largest share of the energy on q of the p
phases, across and down. It is 1.0 for a nearest-neighbour enlargement and
lower for a real render (0.37 to 0.83 for the pictures here, whose edges
often fall on whole logical pixels too).
"""

import math
from fractions import Fraction
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pngtool import chunks, unfilter  # noqa: E402

CREAM = (0xFF, 0xFB, 0xF0)
CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}   # PNG colour type -> bytes per pixel


class BadInput(Exception):
    pass


def luminance(path, background=CREAM):
    """Rows of luminance values of an 8-bit PNG laid on background."""
    try:
        with open(path, "rb") as f:
            data = f.read()
        idat, header = [], None
        for kind, body in chunks(data):
            if kind == b"IHDR":
                header = struct.unpack(">IIBBBBB", body)
            elif kind == b"IDAT":
                idat.append(body)
    except (OSError, ValueError, struct.error) as e:
        raise BadInput(f"{path}: {e}") from e
    if header is None:
        raise BadInput(f"{path}: no header")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in CHANNELS or interlace:
        raise BadInput(f"{path}: want an 8-bit grey, RGB or RGBA PNG, not interlaced")
    bpp = CHANNELS[colour]
    stride = width * bpp
    try:
        raw = zlib.decompress(b"".join(idat))
    except zlib.error as e:
        raise BadInput(f"{path}: {e}") from e
    if len(raw) != height * (stride + 1) or not width or not height:
        raise BadInput(f"{path}: image data does not match its {width}x{height} size")
    br, bg, bb = background
    back = 0.299 * br + 0.587 * bg + 0.114 * bb
    rows, prev = [], bytes(stride)
    for y in range(height):
        at = y * (stride + 1)
        row = unfilter(raw[at], raw[at + 1:at + 1 + stride], prev, bpp)
        prev = row
        if colour == 0:
            lum = [float(v) for v in row]
        elif colour == 4:
            lum = [(g * a + back * (255 - a)) / 255 for g, a in zip(row[0::2], row[1::2])]
        else:
            lum = [0.299 * r + 0.587 * g + 0.114 * b for r, g, b in zip(row[0::bpp], row[1::bpp], row[2::bpp])]
            if colour == 6:
                lum = [(v * a + back * (255 - a)) / 255 for v, a in zip(lum, row[3::4])]
        rows.append(lum)
    return rows


def upscale(rows, width, height, nearest=False):
    """rows enlarged to width x height: pixel centres map onto each other
    (Qt's and most systems' convention); bilinear unless nearest."""
    sh, sw = len(rows), len(rows[0])
    if nearest:
        xs = [min(sw - 1, int(x * sw / width)) for x in range(width)]
        return [[rows[min(sh - 1, int(y * sh / height))][i] for i in xs] for y in range(height)]

    def taps(n, src):
        out = []
        for d in range(n):
            s = min(max((d + 0.5) * src / n - 0.5, 0.0), src - 1.0)
            i = min(int(s), src - 2) if src > 1 else 0
            out.append((i, min(i + 1, src - 1), s - i))
        return out

    xt = taps(width, sw)
    out = []
    for y0, y1, fy in taps(height, sh):
        r0, r1 = rows[y0], rows[y1]
        col = [a + (b - a) * fy for a, b in zip(r0, r1)]
        out.append([col[i] + (col[j] - col[i]) * fx for i, j, fx in xt])
    return out


def edge_energy(rows):
    total = 0.0
    for r in rows:
        total += sum((b - a) ** 2 for a, b in zip(r, r[1:]))
    for r0, r1 in zip(rows, rows[1:]):
        total += sum((b - a) ** 2 for a, b in zip(r0, r1))
    return total / (len(rows) * len(rows[0]))


def blocky(rows, period, phases=1):
    """Largest share of the edge energy on the boundaries of `phases` of the
    `period` phases of a grid (horizontal and vertical steps together). A
    nearest-neighbour enlargement by p/q puts every edge on q of p phases."""
    cols = [0.0] * period
    lines = [0.0] * period
    for r in rows:
        for x, (a, b) in enumerate(zip(r, r[1:])):
            cols[(x + 1) % period] += (b - a) ** 2
    for y, (r0, r1) in enumerate(zip(rows, rows[1:])):
        lines[(y + 1) % period] += sum((b - a) ** 2 for a, b in zip(r0, r1))
    total = sum(cols) + sum(lines)
    top = sorted(cols)[-phases:] + sorted(lines)[-phases:]
    return sum(top) / total if total else 0.0


def grid_of(factor):
    """(p, q) with p/q the scale factor in lowest terms for the scales a
    window uses (1.25, 1.5, 1.75, 2, 2.5, 3...), or None."""
    f = Fraction(factor).limit_denominator(4)
    return (f.numerator, f.denominator) if f > 1 and abs(f - factor) < 1e-2 else None


def compare(sharp, ref, min_ratio=1.25, max_blocky=0.9, nearest=False):
    """(ok, report lines) for "sharp is crisper than ref enlarged to its
    size": edge energy at least min_ratio times ref's, and for a whole-number
    enlargement, edges not all on ref's pixel grid (blocky below max_blocky).
    The lines hold {sharp} and {ref} for the names."""
    w, h = len(sharp[0]), len(sharp)
    rw, rh = len(ref[0]), len(ref)
    # the two sizes must be one picture at two scales: ratios equal to within
    # the rounding of the larger size to whole pixels
    if rw > w or rh > h or abs(w / rw - h / rh) > 1 / rw + 1 / rh:
        raise BadInput(f"{rw}x{rh} cannot be enlarged to {w}x{h}")
    factor = (w / rw + h / rh) / 2
    if (rw, rh) != (w, h):
        ref = upscale(ref, w, h, nearest)
    es, er = edge_energy(sharp), edge_energy(ref)
    ratio = es / er if er else math.inf
    how = f" enlarged {factor:.3g}x ({'nearest' if nearest else 'bilinear'})" if factor != 1 else ""
    lines = [f"edge energy {es:.2f} {{sharp}}", f"edge energy {er:.2f} {{ref}}{how}",
             f"ratio {ratio:.2f}, want >= {min_ratio:g}"]
    ok = ratio >= min_ratio
    grid = grid_of(factor)
    if grid:
        b = blocky(sharp, *grid)
        lines.append(f"blocky {b:.2f} on {grid[1]} of {grid[0]} grid phases, want < {max_blocky:g}")
        ok = ok and b < max_blocky
    lines.append("sharper" if ok else "NOT sharper")
    return ok, lines


def write_png(path, rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(max(0, min(255, round(v))) for v in r for _ in range(3)) for r in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def parse(argv):
    opts = {"min_ratio": 1.25, "max_blocky": 0.9, "nearest": False, "background": CREAM}
    args = []
    it = iter(argv)
    for a in it:
        if a == "--nearest":
            opts["nearest"] = True
        elif a == "--min-ratio":
            opts["min_ratio"] = float(next(it))
        elif a == "--max-blocky":
            opts["max_blocky"] = float(next(it))
        elif a == "--background":
            v = next(it).lstrip("#")
            opts["background"] = tuple(int(v[i:i + 2], 16) for i in (0, 2, 4))
        else:
            args.append(a)
    return args, opts


def main(argv):
    try:
        args, opts = parse(argv[1:])
    except (StopIteration, ValueError):
        args, opts = [], {}
    cmd, args = (args[0], args[1:]) if args else ("", [])
    try:
        if cmd == "measure" and args:
            for path in args:
                print(f"{edge_energy(luminance(path, opts['background'])):.2f}\t{path}")
            return 0
        if cmd == "compare" and len(args) == 2:
            sharp = luminance(args[0], opts["background"])
            ref = luminance(args[1], opts["background"])
            ok, lines = compare(sharp, ref, opts["min_ratio"], opts["max_blocky"], opts["nearest"])
            print("\n".join(line.format(sharp=args[0], ref=args[1]) for line in lines))
            return 0 if ok else 1
        if cmd == "upscale" and len(args) == 4 and args[2].isdigit() and args[3].isdigit():
            rows = luminance(args[0], opts["background"])
            write_png(args[1], upscale(rows, int(args[2]), int(args[3]), opts["nearest"]))
            return 0
    except BadInput as e:
        print(f"sharpness.py: {e}", file=sys.stderr)
        return 2
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
