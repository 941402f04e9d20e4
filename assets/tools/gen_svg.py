#!/usr/bin/env python3
"""Writes the SVG sources of Padwright's pictures into assets/src/.

Every picture is assembled from the fragments below (title, gamepad, PC
tower, desktop PC, cable, chevrons, badges, text lines), placed at fixed
coordinates, so that the frames of an animation line up pixel for pixel:

  Image12  title + pad + tower                      (waiting, base frame)
  Image10  Image12 + L3/D-pad-right highlight + "Step1"
  Image11  Image10 + cable, USB plug at the tower + "Step2"
  Image13  title + desktop PC + pad + cable         (ready)
  Image14  identical to Image13
  Image15  Image13 + light-green chevron
  Image16  Image15 + dark-green chevron
  Image17  title + pad + green check badge         (success)
  Image18  title + pad + red cross badge           (failure)
  Image20..Image25  640x73 text strips, black on transparent

The words in the pictures are English unless a catalogue is given: gen_svg.py --po de.po OUTDIR
writes the same drawings with the catalogue's words (assets/render-languages.sh does so for each
language). N_ marks every word for po/padwright.pot.

Usage: gen_svg.py [--po CATALOGUE.po] OUTDIR   (render.sh passes assets/src)
"""

import os
import sys

import fit_text

# The translation of each word in the pictures, read from the catalogue given; empty: English.
WORDS = {}


def N_(text):
    """A word in a picture, in the catalogue's language (English without one)."""
    return WORDS.get(text, text)


def catalogue_words(path):
    """The translated words of a .po catalogue (its untranslated and fuzzy ones left out)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "po",
                                    "tools"))
    import pofile
    _, entries = pofile.read(path)
    return {e.id: e.forms[0] for e in entries if not e.plural and e.translated}


def markup(text):
    """A translated text as SVG: XML special characters escaped, <b>..</b> as a bold tspan."""
    text = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return (text.replace("&lt;b&gt;", '<tspan font-weight="bold">')
            .replace("&lt;/b&gt;", "</tspan>"))

# ---------------------------------------------------------------- palette
SLATE = "#2F3A45"      # outlines, dark parts, title
SLATE_MID = "#5B6773"  # inner rings, vents
BODY = "#E7EBEF"       # pad body, tower, keyboard
BASE = "#C3CBD3"       # stick wells, key caps, drive bays
SCREEN = "#EAF1F6"     # monitor screen
GREEN = "#3BB54A"      # highlight, success
LGREEN = "#8DD67A"     # first chevron
DGREEN = "#1E8C3A"     # second chevron
RED = "#D83A2E"        # failure
WHITE = "#FFFFFF"
BLACK = "#000000"      # text strips

FONT = 'font-family="DejaVu Sans"'
# The face of each language whose script DejaVu Sans does not draw, or draws in another
# country's forms: Noto Sans CJK in its Japanese, Korean and Simplified Chinese forms.
FACES = {"ja": "Noto Sans CJK JP", "ko": "Noto Sans CJK KR", "zh_CN": "Noto Sans CJK SC"}
SW = 4                 # outline width of every object, in pixels

BIG_W, BIG_H = 640, 407
STRIP_W, STRIP_H = 640, 73


def svg(width, height, body, title):
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}">\n'
        f"  <title>{title}</title>\n"
        f"{body}"
        "</svg>\n"
    )


def group(comment, parts, transform=None):
    attr = f' transform="{transform}"' if transform else ""
    inner = "".join(f"    {p}\n" for p in parts)
    return f"  <!-- {comment} -->\n  <g{attr}>\n{inner}  </g>\n"


def outline(extra=""):
    return f'stroke="{SLATE}" stroke-width="{SW}" stroke-linejoin="round" {extra}'.strip()


# ---------------------------------------------------------------- title
def title():
    words = markup(N_("Firmware Update"))
    size = fitted("title", [words], 30, "bold", TITLE_WIDTH)
    return group("title", [
        f'<text x="320" y="58" {FONT} font-size="{size:g}" font-weight="bold" '
        f'fill="{SLATE}" text-anchor="middle">{words}</text>',
        f'<rect x="296" y="72" width="48" height="4" rx="2" fill="{GREEN}"/>',
    ])


# ---------------------------------------------------------------- gamepad
# Local coordinates: origin at the centre of the pad, about 250 x 170.
PAD_BODY = (
    "M 0 -56 H -80 C -104 -56 -120 -44 -124 -18 "
    "C -130 18 -133 62 -123 86 C -115 104 -90 106 -79 89 "
    "C -69 73 -62 58 -42 56 H 42 "
    "C 62 58 69 73 79 89 C 90 106 115 104 123 86 "
    "C 133 62 130 18 124 -18 C 120 -44 104 -56 80 -56 Z"
)
DPAD_C = (-78, -12)
FACE_C = (78, -12)
STICK_L = (-40, 28)
STICK_R = (40, 28)
CABLE_TOP = (0, -66)   # top end of the cable stub, where the cable leaves


def dpad_path(cx, cy, half=24, arm=9):
    pts = [
        (-arm, -half), (arm, -half), (arm, -arm), (half, -arm), (half, arm),
        (arm, arm), (arm, half), (-arm, half), (-arm, arm), (-half, arm),
        (-half, -arm), (-arm, -arm),
    ]
    return "M " + " L ".join(f"{cx + x} {cy + y}" for x, y in pts) + " Z"


def tri(cx, cy, size, direction, fill):
    """Small filled triangle pointing in direction (r, l, u, d)."""
    s = size
    shapes = {
        "r": [(-s * 0.6, -s), (s, 0), (-s * 0.6, s)],
        "l": [(s * 0.6, -s), (-s, 0), (s * 0.6, s)],
        "u": [(-s, s * 0.6), (0, -s), (s, s * 0.6)],
        "d": [(-s, -s * 0.6), (0, s), (s, -s * 0.6)],
    }
    pts = " ".join(f"{cx + x:g},{cy + y:g}" for x, y in shapes[direction])
    return f'<polygon points="{pts}" fill="{fill}"/>'


def stick(cx, cy):
    return [
        f'<circle cx="{cx}" cy="{cy}" r="22" fill="{BASE}" {outline()}/>',
        f'<circle cx="{cx}" cy="{cy}" r="13" fill="{SLATE}"/>',
        f'<circle cx="{cx}" cy="{cy}" r="8" fill="none" stroke="{SLATE_MID}" stroke-width="2"/>',
    ]


def pad(x, y):
    """The gamepad with nothing highlighted, centred at (x, y)."""
    dx, dy = DPAD_C
    fx, fy = FACE_C
    parts = [
        # shoulder buttons (behind the body)
        f'<rect x="-114" y="-68" width="62" height="20" rx="8" fill="{BASE}" {outline()}/>',
        f'<rect x="52" y="-68" width="62" height="20" rx="8" fill="{BASE}" {outline()}/>',
        # cable stub at the top edge
        f'<rect x="-8" y="{CABLE_TOP[1]}" width="16" height="14" rx="3" fill="{SLATE}"/>',
        # body
        f'<path d="{PAD_BODY}" fill="{BODY}" {outline()}/>',
        # D-pad
        f'<circle cx="{dx}" cy="{dy}" r="31" fill="{BASE}" opacity="0.55"/>',
        f'<path d="{dpad_path(dx, dy)}" fill="{SLATE}" stroke="{SLATE}" '
        'stroke-width="3" stroke-linejoin="round"/>',
        tri(dx, dy - 16, 4, "u", SLATE_MID),
        tri(dx, dy + 16, 4, "d", SLATE_MID),
        tri(dx - 16, dy, 4, "l", SLATE_MID),
        tri(dx + 16, dy, 4, "r", SLATE_MID),
        # face buttons
        f'<circle cx="{fx}" cy="{fy}" r="31" fill="{BASE}" opacity="0.55"/>',
    ]
    for ox, oy in ((0, -19), (19, 0), (0, 19), (-19, 0)):
        parts.append(f'<circle cx="{fx + ox}" cy="{fy + oy}" r="9" fill="{SLATE}"/>')
    parts += [
        # select / start and the centre button
        f'<rect x="-29" y="-33" width="16" height="7" rx="3.5" fill="{SLATE}"/>',
        f'<rect x="13" y="-33" width="16" height="7" rx="3.5" fill="{SLATE}"/>',
        f'<circle cx="0" cy="-4" r="7" fill="{BASE}" stroke="{SLATE}" stroke-width="3"/>',
    ]
    parts += stick(*STICK_L) + stick(*STICK_R)
    return group("gamepad", parts, f"translate({x} {y})")


def pad_highlight(x, y):
    """Green marks on the L3 stick and the D-pad's right arrow."""
    lx, ly = STICK_L
    dx, dy = DPAD_C
    return group("highlight: L3 pressed, D-pad right", [
        f'<circle cx="{lx}" cy="{ly}" r="27" fill="none" stroke="{GREEN}" stroke-width="3"/>',
        f'<circle cx="{lx}" cy="{ly}" r="13" fill="{GREEN}"/>',
        f'<circle cx="{lx}" cy="{ly}" r="8" fill="none" stroke="{WHITE}" stroke-width="2"/>',
        f'<text x="{lx}" y="{ly + 46}" {FONT} font-size="13" font-weight="bold" '
        f'fill="{GREEN}" text-anchor="middle">L3</text>',
        f'<rect x="{dx + 8}" y="{dy - 10}" width="18" height="20" rx="3" fill="{GREEN}"/>',
        tri(dx + 17, dy, 5, "r", WHITE),
        # arrow telling the push direction
        f'<path d="M {dx + 32} {dy} h 14" stroke="{GREEN}" stroke-width="4" stroke-linecap="round"/>',
        tri(dx + 50, dy, 6, "r", GREEN),
    ], f"translate({x} {y})")


# ---------------------------------------------------------------- PC tower
TOWER = dict(x=452, y=126, w=104, h=214)
PORT = (470, 224)       # upper front USB port, top-left corner
PORT_W, PORT_H = 28, 12


def tower():
    t = TOWER
    x, y, w, h = t["x"], t["y"], t["w"], t["h"]
    parts = [
        # feet
        f'<rect x="{x + 12}" y="{y + h - 4}" width="18" height="12" rx="3" fill="{SLATE}"/>',
        f'<rect x="{x + w - 30}" y="{y + h - 4}" width="18" height="12" rx="3" fill="{SLATE}"/>',
        f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="10" fill="{BODY}" {outline()}/>',
        # drive bays
        f'<rect x="{x + 16}" y="{y + 20}" width="{w - 32}" height="16" rx="3" fill="{BASE}" '
        f'stroke="{SLATE}" stroke-width="2.5"/>',
        f'<rect x="{x + 16}" y="{y + 44}" width="{w - 32}" height="16" rx="3" fill="{BASE}" '
        f'stroke="{SLATE}" stroke-width="2.5"/>',
        # power button
        f'<circle cx="{x + w - 26}" cy="{y + 86}" r="9" fill="{BASE}" stroke="{SLATE}" stroke-width="2.5"/>',
        f'<circle cx="{x + w - 26}" cy="{y + 86}" r="3" fill="{GREEN}"/>',
    ]
    # two front USB ports
    px, py = PORT
    for oy in (0, 20):
        parts += [
            f'<rect x="{px}" y="{py + oy}" width="{PORT_W}" height="{PORT_H}" rx="2" fill="{SLATE}"/>',
            f'<rect x="{px + 3}" y="{py + oy + 3}" width="{PORT_W - 6}" height="3" fill="{BASE}"/>',
        ]
    # vents
    for i in range(5):
        vy = y + 150 + i * 10
        parts.append(
            f'<path d="M {x + 22} {vy} H {x + w - 22}" stroke="{SLATE_MID}" '
            'stroke-width="3" stroke-linecap="round"/>'
        )
    return group("PC tower", parts)


def usb_plug_into_tower():
    """Cable from the pad's stub to a USB-A plug sitting in the tower's upper port."""
    px, py = PORT
    cy = py + PORT_H / 2          # centre line of the port
    body_x = px - 26              # the plug's body ends where the metal shell starts
    parts = [
        f'<path d="M {PAD_W_X} {PAD_W_Y + CABLE_TOP[1] + 2} '
        f'C {PAD_W_X} 92 342 92 372 160 S 396 {cy:g} {body_x - 30} {cy:g}" '
        f'fill="none" stroke="{SLATE}" stroke-width="6" stroke-linecap="round"/>',
        # metal shell, same height as the port and reaching into it
        f'<rect x="{body_x - 2}" y="{py}" width="{px + PORT_W - body_x}" height="{PORT_H}" '
        f'rx="2" fill="{BASE}" stroke="{SLATE}" stroke-width="2.5"/>',
        f'<rect x="{px + 4}" y="{py + 3}" width="{PORT_W - 8}" height="{PORT_H - 6}" fill="{SLATE_MID}"/>',
        # plug body with a cable sleeve
        f'<rect x="{body_x - 32}" y="{cy - 12:g}" width="32" height="24" rx="5" fill="{SLATE}"/>',
        f'<rect x="{body_x - 26}" y="{cy - 3:g}" width="4" height="6" rx="1" fill="{SLATE_MID}"/>',
        f'<rect x="{body_x - 18}" y="{cy - 3:g}" width="4" height="6" rx="1" fill="{SLATE_MID}"/>',
    ]
    return group("USB cable and plug at the PC", parts)


# ---------------------------------------------------------------- labels
def step_label(cx, cy, text):
    words = markup(text)
    size, half = 18, 44
    if WORDS:
        # the pill grows with its words, up to LABEL_MAX_W; beyond that the words shrink
        inner = fit_text.width(words, 18, "bold", FONT)
        half = max(44, min(LABEL_MAX_W // 2, (inner + 25) // 2))
        size = fitted("step label", [words], 18, "bold", 2 * half - 24)
    return group("label " + words, [
        f'<rect x="{cx - half}" y="{cy - 16}" width="{2 * half}" height="32" rx="16" '
        f'fill="{GREEN}"/>',
        f'<text x="{cx}" y="{cy + 6.5}" {FONT} font-size="{size:g}" font-weight="bold" '
        f'fill="{WHITE}" text-anchor="middle">{words}</text>',
    ])


# ---------------------------------------------------------------- desktop PC
MON = dict(x=44, y=112, w=196, h=136)


def desktop_pc():
    m = MON
    x, y, w, h = m["x"], m["y"], m["w"], m["h"]
    cx = x + w // 2
    parts = [
        # stand
        f'<path d="M {cx - 14} {y + h} L {cx - 18} {y + h + 30} H {cx + 18} L {cx + 14} {y + h} Z" '
        f'fill="{BASE}" {outline()}/>',
        f'<rect x="{cx - 46}" y="{y + h + 28}" width="92" height="10" rx="5" fill="{BASE}" {outline()}/>',
        # monitor
        f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="10" fill="{SLATE}" {outline()}/>',
        f'<rect x="{x + 10}" y="{y + 10}" width="{w - 20}" height="{h - 24}" rx="3" fill="{SCREEN}"/>',
        f'<circle cx="{cx}" cy="{y + h - 7}" r="2.5" fill="{SLATE_MID}"/>',
        # a small updater window on the screen
        f'<rect x="{x + 38}" y="{y + 30}" width="{w - 76}" height="58" rx="4" fill="{WHITE}" '
        f'stroke="{BASE}" stroke-width="2"/>',
        f'<rect x="{x + 38}" y="{y + 30}" width="{w - 76}" height="12" rx="4" fill="{BASE}"/>',
        f'<rect x="{x + 50}" y="{y + 60}" width="{w - 100}" height="10" rx="2" fill="none" '
        f'stroke="{SLATE_MID}" stroke-width="2"/>',
        f'<rect x="{x + 52}" y="{y + 62}" width="{(w - 104) * 0.6:g}" height="6" fill="{GREEN}"/>',
    ]
    # keyboard, seen from slightly above
    kx, ky, kw, kh = 30, 300, 224, 48
    parts.append(
        f'<path d="M {kx + 14} {ky} H {kx + kw - 14} L {kx + kw} {ky + kh} H {kx} Z" '
        f'fill="{BODY}" {outline()}/>'
    )
    rows = [(ky + 8, 11), (ky + 19, 11), (ky + 30, 12)]
    for r, (ry, n) in enumerate(rows):
        inset = 20 - r * 4
        left, right = kx + inset, kx + kw - inset
        step = (right - left) / n
        for i in range(n):
            parts.append(
                f'<rect x="{left + i * step + 1.5:g}" y="{ry}" width="{step - 3:g}" height="7" '
                f'rx="1.5" fill="{BASE}"/>'
            )
    # space bar row
    parts.append(f'<rect x="{kx + 70}" y="{ky + 40}" width="{kw - 140}" height="5" rx="1.5" fill="{BASE}"/>')
    return group("desktop PC: monitor and keyboard", parts)


def cable_pad_to_monitor(px, py):
    """Cable from the pad's stub to the back of the monitor (drawn behind it)."""
    top = py + CABLE_TOP[1] + 2
    return group("USB cable to the PC", [
        f'<path d="M {px} {top} C {px} 110 {px - 90} 92 {px - 150} 110 '
        f'S 250 150 {MON["x"] + MON["w"] - 10} 150" fill="none" stroke="{SLATE}" '
        'stroke-width="6" stroke-linecap="round"/>',
    ])


# ---------------------------------------------------------------- chevrons
def chevron(cx, cy, fill, name):
    # a thick ">" pointing right, 36 wide and 64 tall
    pts = [(-18, -32), (0, -32), (18, 0), (0, 32), (-18, 32), (0, 0)]
    p = " ".join(f"{cx + x},{cy + y}" for x, y in pts)
    return group(name, [f'<polygon points="{p}" fill="{fill}" stroke="{fill}" '
                        'stroke-width="2" stroke-linejoin="round"/>'])


CHEV_Y = 220
CHEV_1 = 282
CHEV_2 = 324


# ---------------------------------------------------------------- result badges
def badge(cx, cy, fill, mark, name):
    parts = [f'<circle cx="{cx}" cy="{cy}" r="38" fill="{fill}" stroke="{WHITE}" stroke-width="5"/>']
    if mark == "check":
        parts.append(
            f'<path d="M {cx - 17} {cy + 1} L {cx - 5} {cy + 14} L {cx + 18} {cy - 12}" fill="none" '
            f'stroke="{WHITE}" stroke-width="9" stroke-linecap="round" stroke-linejoin="round"/>'
        )
    else:
        parts.append(
            f'<path d="M {cx - 14} {cy - 14} L {cx + 14} {cy + 14} M {cx + 14} {cy - 14} '
            f'L {cx - 14} {cy + 14}" fill="none" stroke="{WHITE}" stroke-width="9" '
            'stroke-linecap="round"/>'
        )
    return group(name, parts)


# ---------------------------------------------------------------- pictures
PAD_W_X, PAD_W_Y = 208, 232     # the pad on the waiting screen
PAD_R_X, PAD_R_Y = 486, 236     # the pad on the ready / updating screen
PAD_C_X, PAD_C_Y = 320, 226     # the pad alone on the result screens
STEP_Y = 362


def waiting(frame):
    parts = [title(), tower(), pad(PAD_W_X, PAD_W_Y)]
    if frame >= 1:
        parts += [pad_highlight(PAD_W_X, PAD_W_Y), step_label(PAD_W_X, STEP_Y, N_("Step1"))]
    if frame >= 2:
        parts += [usb_plug_into_tower(),
                  step_label(TOWER["x"] + TOWER["w"] // 2, STEP_Y, N_("Step2"))]
    return parts


def ready(chevrons):
    parts = [title(), cable_pad_to_monitor(PAD_R_X, PAD_R_Y), desktop_pc(), pad(PAD_R_X, PAD_R_Y)]
    if chevrons >= 1:
        parts.append(chevron(CHEV_1, CHEV_Y, LGREEN, "chevron 1 (light green)"))
    if chevrons >= 2:
        parts.append(chevron(CHEV_2, CHEV_Y, DGREEN, "chevron 2 (dark green)"))
    return parts


def result(ok):
    bx, by = PAD_C_X + 128, PAD_C_Y - 66
    mark = badge(bx, by, GREEN, "check", "green check mark") if ok else \
        badge(bx, by, RED, "cross", "red cross")
    return [title(), pad(PAD_C_X, PAD_C_Y), mark]


def fitted(where, markups, size, weight, available):
    """The size the lines take to fit `available` (the size asked for in English)."""
    if not WORDS:
        return size
    got = fit_text.shrink(markups, size, weight, FONT, available)
    widest = max(fit_text.width(m, got, weight, FONT) for m in markups)
    for m in markups:
        fit_text.note(where, m, got, len(markups), widest, available)
    return got


def fit_strip(name, lines):
    """A strip's lines laid out for translated words (English keeps its own layout); the
    texts stay words, strip() turns them into markup."""
    if not WORDS:
        return lines
    texts = [markup(text) for *_, text in lines]
    if len(lines) == 2 and lines[1][4] == "start":
        # the instructions: both lines one size, the block centred
        x, _, size, weight, _, _ = lines[0]
        got = fitted(name, texts, size, weight, STRIP_W - 2 * STRIP_MARGIN)
        widest = max(fit_text.width(t, got, weight, FONT) for t in texts)
        x = min(x, (STRIP_W - widest) // 2)
        return [(x, y, got, w, a, t) for (_, y, _, w, a, t) in lines]
    if len(lines) == 2:
        # "Updating..." at the bar's left end, the warning at its right end: one size, a gap
        (lx, y, size, weight, _, _), (rx, _, _, _, _, _) = lines
        room = rx - lx - PAIR_GAP
        s = size
        while s > 4 and sum(fit_text.width(t, s, weight, FONT) for t in texts) > room:
            s -= 0.5
        for t in texts:
            fit_text.note(name, t, s, 1, sum(fit_text.width(u, s, weight, FONT) for u in texts),
                          room)
        return [(x, yy, s, w, a, t) for (x, yy, _, w, a, t) in lines]
    x, y, size, weight, anchor, _ = lines[0]
    available = STRIP_W - 2 * STRIP_MARGIN
    one = fit_text.shrink(texts, size, weight, FONT, available)
    halves = fit_text.split_two(lines[0][5])
    if one >= size * SHRINK_BEFORE_WRAP or halves is None:
        fitted(name, texts, size, weight, available)
        return [(x, y, one, weight, anchor, lines[0][5])]
    got = fitted(name, [markup(h) for h in halves], min(size, WRAPPED_SIZE), weight, available)
    return [(x, WRAPPED_Y[0], got, weight, anchor, halves[0]),
            (x, WRAPPED_Y[1], got, weight, anchor, halves[1])]


def strip(lines):
    parts = []
    for x, y, size, weight, anchor, text in lines:
        w = ' font-weight="bold"' if weight == "bold" else ""
        parts.append(
            f'<text x="{x}" y="{y}" {FONT} font-size="{size:g}"{w} fill="{BLACK}" '
            f'text-anchor="{anchor}">{markup(text)}</text>'
        )
    return [group("text", parts)]


def big():
    """Every big picture: its description and its fragments."""
    return {
        "Image10": ("Waiting, frame 1: Step1, press L3 and D-pad right", waiting(1)),
        "Image11": ("Waiting, frame 2: Step2, connect the USB cable", waiting(2)),
        "Image12": ("Waiting, frame 3: pad and PC", waiting(0)),
        "Image13": ("PC and pad (ready; first updating frame)", ready(0)),
        "Image14": ("PC and pad (ready; first updating frame)", ready(0)),
        "Image15": ("Updating, frame 2: one chevron", ready(1)),
        "Image16": ("Updating, frame 3: two chevrons", ready(2)),
        "Image17": ("Update successful", result(True)),
        "Image18": ("Update unsuccessful", result(False)),
    }


# left edge of the two instruction lines: centres the longer line in the strip
STEPS_X = 76

# How translated words fit (fit_text.py): the width a title may take, the widest step label,
# the margin either side of a strip's text, the gap between the two texts of the updating strip,
# how far a single line shrinks before it wraps, and the size and baselines of a wrapped strip
# (its ink stays below logical row 17, clear of the buttons, and above the strip's bottom).
TITLE_WIDTH = 600
LABEL_MAX_W = 170
STRIP_MARGIN = 12
PAIR_GAP = 24
SHRINK_BEFORE_WRAP = 0.85
WRAPPED_SIZE = 17
WRAPPED_Y = (39, 63)


def strips():
    """Every text strip: its description and its lines (x, y, size, weight, anchor, text)."""
    return {
        "Image20": ("Instructions", [
            (STEPS_X, 36, 17, "normal", "start",
             # Translators: <b>..</b> draws the step's name bold; keep it around the name.
             N_("<b>Step1.</b> Press L3 and D-Pad to the right at the same time.")),
            (STEPS_X, 62, 17, "normal", "start",
             # Translators: <b>..</b> draws the step's name bold; keep it around the name.
             N_("<b>Step2.</b> While pressing, connect the USB to the PC.")),
        ]),
        "Image21": ("Ready", [(320, 52, 20, "bold", "middle", N_("DO NOT disconnect the USB during update"))]),
        "Image22": ("Updating", [
            (80, 48, 19, "bold", "start", N_("Updating...")),
            (560, 48, 19, "bold", "end", N_("Do NOT remove the controller")),
        ]),
        "Image23": ("Success", [(320, 54, 22, "bold", "middle", N_("Update successful!"))]),
        "Image24": ("Failure", [(320, 54, 20, "bold", "middle",
                                 N_("Update unsuccessful! Try to restart the process."))]),
        "Image25": ("Failure, no retry", [(320, 54, 20, "bold", "middle",
                                           N_("Update unsuccessful!"))]),
    }


# ---------------------------------------------------------------- icons
def icon_large():
    """256 x 256 design, rendered at 48 px and above."""
    body = (
        "M 128 74 H 78 C 56 74 42 86 38 108 C 32 140 28 172 36 192 "
        "C 44 212 70 214 82 196 C 92 180 98 168 116 166 H 140 "
        "C 158 168 164 180 174 196 C 186 214 212 212 220 192 "
        "C 228 172 224 140 218 108 C 214 86 200 74 178 74 Z"
    )
    parts = [
        f'<rect x="8" y="8" width="240" height="240" rx="52" fill="{SLATE}"/>',
        f'<path d="{body}" fill="{BODY}"/>',
        f'<path d="{dpad_path(82, 116, half=22, arm=8)}" fill="{SLATE}" stroke="{SLATE}" '
        'stroke-width="4" stroke-linejoin="round"/>',
        f'<circle cx="174" cy="100" r="8.5" fill="{SLATE}"/>',
        f'<circle cx="192" cy="118" r="8.5" fill="{SLATE}"/>',
        f'<circle cx="156" cy="118" r="8.5" fill="{SLATE}"/>',
        f'<circle cx="174" cy="136" r="8.5" fill="{SLATE}"/>',
        f'<circle cx="106" cy="152" r="12" fill="{GREEN}"/>',
        f'<circle cx="150" cy="152" r="12" fill="{SLATE}"/>',
    ]
    return svg(256, 256, group("gamepad glyph", parts), "Padwright")


def icon_32():
    """32 x 32 design on the pixel grid."""
    body = (
        "M 16 8 H 9.5 C 7 8 5.6 9.4 5 12 C 4.2 16 3.4 21 4.4 24 "
        "C 5.4 26.6 8.8 26.8 10.2 24.4 L 11.8 22 H 20.2 L 21.8 24.4 "
        "C 23.2 26.8 26.6 26.6 27.6 24 C 28.6 21 27.8 16 27 12 "
        "C 26.4 9.4 25 8 22.5 8 Z"
    )
    parts = [
        f'<rect x="0" y="0" width="32" height="32" rx="7" fill="{SLATE}"/>',
        f'<path d="{body}" fill="{BODY}"/>',
        f'<path d="M 7 13 H 9 V 11 H 11 V 13 H 13 V 15 H 11 V 17 H 9 V 15 H 7 Z" fill="{SLATE}"/>',
        f'<rect x="21" y="10" width="2" height="2" fill="{SLATE}"/>',
        f'<rect x="23" y="12" width="2" height="2" fill="{SLATE}"/>',
        f'<rect x="21" y="14" width="2" height="2" fill="{SLATE}"/>',
        f'<rect x="19" y="12" width="2" height="2" fill="{SLATE}"/>',
        f'<circle cx="13" cy="19" r="2.5" fill="{GREEN}"/>',
        f'<circle cx="19" cy="19" r="2.5" fill="{SLATE}"/>',
    ]
    return svg(32, 32, group("gamepad glyph", parts), "Padwright")


def icon_16():
    """16 x 16 design on the pixel grid."""
    body = (
        "M 8 4 H 4.5 C 3.3 4 2.7 4.7 2.4 6 L 1.6 10.6 C 1.3 12.4 3.4 13.4 4.6 12 "
        "L 5.6 11 H 10.4 L 11.4 12 C 12.6 13.4 14.7 12.4 14.4 10.6 L 13.6 6 "
        "C 13.3 4.7 12.7 4 11.5 4 Z"
    )
    parts = [
        f'<rect x="0" y="0" width="16" height="16" rx="3.5" fill="{SLATE}"/>',
        f'<path d="{body}" fill="{BODY}"/>',
        f'<path d="M 3 6 H 6 V 7 H 3 Z M 4 5 H 5 V 8 H 4 Z" fill="{SLATE}"/>',
        f'<rect x="11" y="5" width="1" height="1" fill="{SLATE}"/>',
        f'<rect x="12" y="6" width="1" height="1" fill="{SLATE}"/>',
        f'<rect x="11" y="7" width="1" height="1" fill="{SLATE}"/>',
        f'<rect x="10" y="6" width="1" height="1" fill="{SLATE}"/>',
        f'<rect x="6" y="8" width="2" height="2" fill="{GREEN}"/>',
        f'<rect x="9" y="8" width="2" height="2" fill="{SLATE}"/>',
    ]
    return svg(16, 16, group("gamepad glyph", parts), "Padwright")


def main():
    global FONT
    args = sys.argv[1:]
    if args[:1] == ["--po"]:
        WORDS.update(catalogue_words(args[1]))
        language = os.path.splitext(os.path.basename(args[1]))[0]
        FONT = f'font-family="{FACES.get(language, "DejaVu Sans")}"'
        args = args[2:]
    out = args[0] if args else os.path.join(os.path.dirname(__file__), "..", "src")
    os.makedirs(out, exist_ok=True)
    files = {}
    for name, (desc, parts) in big().items():
        files[name] = svg(BIG_W, BIG_H, "".join(parts), desc)
    for name, (desc, lines) in strips().items():
        files[name] = svg(STRIP_W, STRIP_H, "".join(strip(fit_strip(name, lines))), desc)
    files["icon"] = icon_large()
    files["icon-32"] = icon_32()
    files["icon-16"] = icon_16()
    if WORDS:
        files = {k: v for k, v in files.items() if not k.startswith("icon")}  # no words
    for name, text in files.items():
        with open(os.path.join(out, name + ".svg"), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    if WORDS:
        with open(os.path.join(out, "fit.tsv"), "w", encoding="utf-8", newline="\n") as f:
            f.write(fit_text.fits_tsv())


if __name__ == "__main__":
    main()
