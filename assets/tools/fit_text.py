"""Measures a line of text as rsvg-convert draws it, and fits translated words into their band:
shrink to the width there is, or wrap into two lines; never cut.

A width is the ink's extent at 1x, measured by rendering the text alone (rsvg-convert, then
pngtool's decoder), so it is what the pictures show with the fonts installed. Every fitted text
is noted in FITS, which gen_svg.py writes to fit.tsv for check_languages.py.
"""

import os
import re
import subprocess
import tempfile

import pngtool

FITS = []       # (picture, text, size, lines, widest line, width available)
_cache = {}
TAG = re.compile(r"</?b>")
# Where a line may break without spaces (Chinese, Japanese): after these, or between two
# characters of those scripts.
CJK = re.compile(r"[\u3000-\u30ff\u3400-\u9fff\uac00-\ud7a3\uff00-\uffef]")
NO_LINE_START = set("。、，．！？：；）」』…ー")


def width(markup, size, weight, font):
    """The ink width in pixels of an SVG text's content at 1x (0 for no ink)."""
    key = (markup, size, weight, font)
    if key not in _cache:
        bold = ' font-weight="bold"' if weight == "bold" else ""
        w, h = int(size * 60) + 40, int(size * 3)
        svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}">'
               f'<text x="20" y="{size * 2}" {font} font-size="{size}"{bold}>{markup}</text></svg>')
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "m.png")
            subprocess.run(["rsvg-convert", "--format=png", "--output", out],
                           input=svg.encode("utf-8"), check=True)
            box = pngtool.ink_box(pngtool.Image(out), threshold=0)
        _cache[key] = 0 if box is None else box[2] - box[0] + 1
    return _cache[key]


def shrink(markups, size, weight, font, available, step=0.5):
    """The largest size, from `size` down in steps, at which every line fits `available`."""
    s = size
    while s > 4 and max(width(m, s, weight, font) for m in markups) > available:
        widest = max(width(m, s, weight, font) for m in markups)
        # widths grow with the size: jump close to the answer, then step
        s = min(s - step, max(4, int(s * available / widest / step) * step))
    return s


def split_two(text):
    """The text as two lines broken nearest its middle, at a space or between CJK characters;
    None when it cannot break."""
    visible = TAG.sub("", text)
    if "<" in text:
        return None  # markup stays on one line
    breaks = []
    for i in range(1, len(visible)):
        if visible[i - 1] == " ":
            breaks.append((i - 1, i))
        elif (CJK.match(visible[i - 1]) or CJK.match(visible[i])) and visible[i] != " " \
                and visible[i] not in NO_LINE_START and visible[i - 1] != " ":
            breaks.append((i, i))
    if not breaks:
        return None
    end, start = min(breaks, key=lambda b: abs(b[0] - len(visible) / 2))
    return visible[:end], visible[start:]


def note(picture, text, size, lines, widest, available):
    FITS.append((picture, text, size, lines, widest, available))


def fits_tsv():
    rows = ["# picture\tsize\tlines\twidest\tavailable\ttext"]
    for picture, text, size, lines, widest, available in FITS:
        rows.append(f"{picture}\t{size:g}\t{lines}\t{widest}\t{available}\t{text}")
    return "\n".join(rows) + "\n"
