#!/usr/bin/env bash
# Regenerates every picture of Padwright from its vector sources.
#
#   assets/tools/gen_svg.py   -> assets/src/*.svg      (the drawings)
#   rsvg-convert              -> assets/Image10.png ... Image24.png
#                                assets/icon/padwright-{16,32,48,64,128,256}.png
#   assets/tools/pngtool.py   -> metadata chunks stripped, assets/icon/padwright.ico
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

out=()
for n in 10 11 12 13 14 15 16 17 18 20 21 22 23 24; do
    rsvg-convert --format=png --output="$here/Image$n.png" "$src/Image$n.svg"
    out+=("$here/Image$n.png")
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

echo "rendered ${#out[@]} PNG files and icon/padwright.ico"
