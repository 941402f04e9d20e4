#!/usr/bin/env python3
"""Writes the pseudo-language catalogue (qps) from po/padwright.pot.

Every text becomes "[" + its letters accented + a filler + "]", about 40 % longer than the
English: a text shown in the pseudo-language that is not in brackets did not go through a
catalogue, a text cut short loses its closing bracket, and one glued from pieces shows several
bracketed parts. Placeholders ({port}) and markup (<b>, </b>) stay as they are.

Usage: pseudo.py padwright.pot OUT.po
"""

import re
import sys

import pofile

ACCENTS = str.maketrans(
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "àƀçđéƒĝĥîĵķĺɱñöþǫŕšţûṽŵẋýžÀƁÇĐÉƑĜĤÎĴĶĹṀÑÖÞǪŔŠŢÛṼŴẊÝŽ")
KEEP = re.compile(r"(\{[A-Za-z][A-Za-z0-9_]*\}|</?b>)")
FILLER = "·ŏñé·ţŵŏ·ţĥŕéé·ƒŏûŕ·ƒîṽé·šîẋ·šéṽéñ·éîĝĥţ·ñîñé·ţéñ"


def pseudo(text):
    parts = KEEP.split(text)
    out = "".join(p if KEEP.fullmatch(p) else p.translate(ACCENTS) for p in parts)
    visible = len(KEEP.sub("", text))
    extra = max(2, (visible * 4 + 9) // 10 - 2)  # the brackets count towards the 40 %
    filler = (FILLER * (extra // len(FILLER) + 1))[:extra]
    return "[" + out + filler + "]"


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def main():
    _, entries = pofile.read(sys.argv[1])
    lines = [
        'msgid ""', 'msgstr ""',
        '"Language: qps\\n"',
        '"MIME-Version: 1.0\\n"',
        '"Content-Type: text/plain; charset=UTF-8\\n"',
        '"Content-Transfer-Encoding: 8bit\\n"',
        '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"',
        '"X-Language-Name: [Ƥšéûðö]\\n"', "",
    ]
    for e in entries:
        lines.append("msgid " + quote(e.id))
        if e.plural:
            lines.append("msgid_plural " + quote(e.plural))
            lines.append("msgstr[0] " + quote(pseudo(e.id)))
            lines.append("msgstr[1] " + quote(pseudo(e.plural)))
        else:
            lines.append("msgstr " + quote(pseudo(e.id)))
        lines.append("")
    with open(sys.argv[2], "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
