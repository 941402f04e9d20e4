#!/usr/bin/env bash
# Composes the program's screens from the rendered pictures on the window's
# cream background, with stand-ins for the progress bar and the buttons at
# their places, for a visual check.  Needs ImageMagick's convert.
#
# Usage: assets/tools/preview.sh [OUTDIR]   (default: /tmp/padwright-preview)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-/tmp/padwright-preview}
mkdir -p "$out"

cream='#FFFBF0'

# screen NAME BIG STRIP [button TEXT | progress]
screen() {
    local name=$1 big=$2 strip=$3 extra=${4:-} text=${5:-}
    local args=(-size 640x480 "xc:$cream"
        "$here/$big.png" -geometry +0+0 -composite
        "$here/$strip.png" -geometry +0+407 -composite)
    case $extra in
        progress)
            args+=(-fill '#E6E6E6' -stroke '#BCBCBC' -draw 'rectangle 80,391 560,407'
                   -fill '#06B025' -stroke none -draw 'rectangle 81,392 330,406') ;;
        button)
            args+=(-fill '#E1E1E1' -stroke '#ADADAD' -draw 'rectangle 256,391 383,422'
                   -fill '#0078D7' -stroke none -font DejaVu-Sans-Bold -pointsize 15
                   -gravity NorthWest -annotate "+$((320 - ${#text} * 5))+398" "$text") ;;
    esac
    convert "${args[@]}" "$out/$name.png"
}

screen waiting-1 Image12 Image20
screen waiting-2 Image10 Image20
screen waiting-3 Image11 Image20
screen ready Image13 Image21 button Update
screen updating-1 Image14 Image22 progress
screen updating-2 Image15 Image22 progress
screen updating-3 Image16 Image22 progress
screen success Image17 Image23 button Finished
screen failure Image18 Image24 button Done

convert -size 700x430 "xc:$cream" \
    "$here/icon/padwright-256.png" -geometry +10+12 -composite \
    "$here/icon/padwright-128.png" -geometry +280+12 -composite \
    "$here/icon/padwright-64.png" -geometry +420+12 -composite \
    "$here/icon/padwright-48.png" -geometry +500+12 -composite \
    "$here/icon/padwright-32.png" -geometry +420+100 -composite \
    "$here/icon/padwright-16.png" -geometry +470+100 -composite \
    \( "$here/icon/padwright-32.png" -filter point -resize 800% \) -geometry +280+150 -composite \
    \( "$here/icon/padwright-16.png" -filter point -resize 800% \) -geometry +420+150 -composite \
    "$out/icons.png"

echo "screens written to $out"
