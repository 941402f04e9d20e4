#!/usr/bin/env bash
# Regenerates every picture of Padwright from its vector sources.
#
#   assets/tools/gen_svg.py   -> assets/src/*.svg      (the drawings)
#   rsvg-convert              -> assets/Image10.png ... Image25.png, and each of
#                                them at 1.5x, 2x and 3x (Image10@1.5x.png, ...)
#                                assets/icon/padwright-{16,32,48,64,128,256}.png
#   assets/tools/pngtool.py   -> metadata chunks stripped, assets/icon/padwright.ico,
#                                assets/pictures.tsv (every picture file, its scale and size)
#
# Needs: bash, python3, rsvg-convert (Debian: librsvg2-bin) and the DejaVu Sans
# font (Debian: fonts-dejavu-core). The output is byte-for-byte reproducible.
#
# Usage: assets/render.sh [--no-svg]   (--no-svg renders the SVGs as they are)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$here/src
tools=$here/tools

for tool in python3 rsvg-convert fc-match; do
    command -v "$tool" >/dev/null || { echo "render.sh: $tool not found" >&2; exit 1; }
done
for face in "DejaVu Sans" "DejaVu Sans:bold"; do
    case $(fc-match -f '%{family[0]}' "$face") in
        "DejaVu Sans") ;;
        *) echo "render.sh: font '$face' not installed (apt-get install fonts-dejavu-core)" >&2; exit 1 ;;
    esac
done

# Same environment on every run: no locale or user fontconfig influence.
export LC_ALL=C
export SOURCE_DATE_EPOCH=0

if [[ ${1:-} != --no-svg ]]; then
    python3 "$tools/gen_svg.py" "$src"
fi

# Scale factors and their file name suffixes (Qt's "@Nx" convention). The
# zoom keeps the drawing's proportions exactly; the canvas is rounded up to
# whole pixels, so 407 rows at 1.5x become 611 (see README.md).
scales=("1:" "1.5:@1.5x" "2:@2x" "3:@3x")

out=()
for n in 10 11 12 13 14 15 16 17 18 20 21 22 23 24 25; do
    for entry in "${scales[@]}"; do
        zoom=${entry%%:*} suffix=${entry#*:}
        rsvg-convert --format=png --zoom="$zoom" \
            --output="$here/Image$n$suffix.png" "$src/Image$n.svg"
        out+=("$here/Image$n$suffix.png")
    done
done

mkdir -p "$here/icon"
for size in 16 32 48 64 128 256; do
    # 16 and 32 have their own pixel-grid drawings; larger sizes scale icon.svg
    case $size in 16|32) svg=$src/icon-$size.svg ;; *) svg=$src/icon.svg ;; esac
    rsvg-convert --format=png --width="$size" --height="$size" \
        --output="$here/icon/padwright-$size.png" "$svg"
    out+=("$here/icon/padwright-$size.png")
done

python3 "$tools/pngtool.py" strip "${out[@]}"
python3 "$tools/pngtool.py" ico "$here/icon/padwright.ico" \
    "$here/icon/padwright-16.png" "$here/icon/padwright-32.png" \
    "$here/icon/padwright-48.png" "$here/icon/padwright-256.png"

python3 "$tools/pngtool.py" manifest "$here"

echo "rendered ${#out[@]} PNG files and icon/padwright.ico"
