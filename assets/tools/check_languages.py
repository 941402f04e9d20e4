#!/usr/bin/env python3
"""Checks the pictures rendered for each language (assets/render-languages.sh).

Every language's set passes the checks of the English one at every scale (pngtool.check_scale
and check_same_drawing: sizes, RGBA, content rows, strips clear of the buttons, the frames'
relations, each scale the 1x drawing enlarged), and besides:

  - every text fits its band: fit.tsv, written as the words were laid out, gives each text a
    widest line within the width available, at a size no smaller than MIN_SIZE;
  - no text is cut: a strip's ink keeps EDGE logical pixels from its left and right edges,
    and a big picture's title keeps them from the picture's edges, at every scale;
  - the translated set differs from the English one where words are drawn (a catalogue whose
    words did not reach the pictures would give English pictures).

Usage: check_languages.py ASSETS_DIR OUTDIR LANG...   (prints "N passed, M failed")
"""

import math
import os
import sys

import pngtool

MIN_SIZE = 11   # logical pixels: smaller text is not read comfortably at 1x
EDGE = 4        # logical pixels of clear margin beside the text


def check_fits(c, lang, path):
    c.expect(os.path.isfile(path), f"{lang}: {path} exists")
    if not os.path.isfile(path):
        return
    rows = [line.rstrip("\n").split("\t") for line in open(path, encoding="utf-8")
            if not line.startswith("#")]
    c.expect(len(rows) > 0, f"{lang}: fit.tsv lists the texts")
    for picture, size, lines, widest, available, text in rows:
        c.expect(int(widest) <= int(available),
                 f"{lang} {picture}: '{text}' is {widest} px wide, the band {available}")
        c.expect(float(size) >= MIN_SIZE, f"{lang} {picture}: '{text}' at {size} px, want >= {MIN_SIZE}")


def check_margins(c, lang, imgs, scale):
    margin = math.floor(EDGE * scale)
    for name, img in imgs.items():
        if name in pngtool.STRIPS:
            box = pngtool.ink_box(img)
        else:  # the title's rows: above the drawings
            top = img.pixels[:pngtool.scaled(90, scale)]
            box = pngtool.ink_box(type("Rows", (), {"pixels": top, "width": img.width})())
        if box is None:
            c.expect(False, f"{lang} {name} at {scale:g}x: words drawn")
            continue
        left, _, right, _ = box
        c.expect(left >= margin and right <= img.width - 1 - margin,
                 f"{lang} {name} at {scale:g}x: ink in columns {left}..{right}, want "
                 f"{margin}..{img.width - 1 - margin}")


def main(argv):
    assets, out, languages = argv[1], argv[2], argv[3:]
    total_failed = 0
    for lang in languages:
        c = pngtool.Checker()
        root = os.path.join(out, lang)
        base = {}
        for scale, suffix in pngtool.SCALES:
            imgs = pngtool.check_scale(c, root, scale, suffix)
            if scale == 1:
                base = imgs
            else:
                pngtool.check_same_drawing(c, base, imgs, scale)
            check_margins(c, lang, imgs, scale)
        check_fits(c, lang, os.path.join(root, "src", "fit.tsv"))
        for name in ("Image11", "Image20", "Image23"):
            english = open(os.path.join(assets, name + ".png"), "rb").read()
            mine = os.path.join(root, name + ".png")
            c.expect(os.path.isfile(mine) and open(mine, "rb").read() != english,
                     f"{lang} {name}: differs from the English picture")
        print(f"{lang}: {c.passed} passed, {c.failed} failed")
        total_failed += c.failed
    return 1 if total_failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
