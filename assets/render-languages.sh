#!/usr/bin/env bash
# Renders every picture that carries words (the big pictures' title and step labels, the six
# strips) in each language, from the drawings of assets/tools/gen_svg.py with the words of
# po/LANG.po, at every scale, then checks that every text fits its band (check_languages.py).
# The English pictures in assets/ are not touched.
#
#   assets/render-languages.sh OUTDIR [LANG...]    default: every po/*.po and qps, the
#                                                   pseudo-language made from po/padwright.pot
#
# Writes OUTDIR/LANG/Image10.png ... Image25@3x.png (the English files' names and sizes),
# OUTDIR/LANG/src/*.svg and OUTDIR/LANG/src/fit.tsv (the size and lines each text was given).
# Needs python3, rsvg-convert (librsvg2-bin), DejaVu Sans (fonts-dejavu-core) and Noto Sans CJK
# (fonts-noto-cjk); it stops when a face is missing, since another one would change the words'
# shape and width.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
tools=$here/tools
[[ $# -ge 1 ]] || { echo "usage: $0 OUTDIR [LANG...]" >&2; exit 2; }
out=$1
shift
mkdir -p "$out"
out=$(cd "$out" && pwd)

for tool in python3 rsvg-convert fc-match; do
    command -v "$tool" >/dev/null || { echo "render-languages.sh: $tool not found" >&2; exit 1; }
done
for face in "DejaVu Sans" "Noto Sans CJK JP" "Noto Sans CJK KR" "Noto Sans CJK SC"; do
    [[ $(fc-match -f '%{family}' "$face") == *"$face"* ]] ||
        { echo "render-languages.sh: font '$face' not installed (tools/install-deps.sh)" >&2; exit 1; }
done

export LC_ALL=C
export SOURCE_DATE_EPOCH=0

languages=("$@")
if [[ ${#languages[@]} -eq 0 ]]; then
    for po in "$root"/po/*.po; do languages+=("$(basename "$po" .po)"); done
    languages+=(qps)
fi

scales=("1:" "1.5:@1.5x" "2:@2x" "3:@3x")
for lang in "${languages[@]}"; do
    po=$root/po/$lang.po
    if [[ $lang == qps ]]; then
        po=$out/qps.po
        python3 "$root/po/tools/pseudo.py" "$root/po/padwright.pot" "$po"
    fi
    [[ -f $po ]] || { echo "render-languages.sh: no catalogue $po" >&2; exit 1; }
    dir=$out/$lang
    mkdir -p "$dir/src"
    python3 "$tools/gen_svg.py" --po "$po" "$dir/src"
    files=()
    for svg in "$dir"/src/Image*.svg; do
        n=$(basename "$svg" .svg)
        for entry in "${scales[@]}"; do
            zoom=${entry%%:*} suffix=${entry#*:}
            rsvg-convert --format=png --zoom="$zoom" --output="$dir/$n$suffix.png" "$svg"
            files+=("$dir/$n$suffix.png")
        done
    done
    python3 "$tools/pngtool.py" strip "${files[@]}"
    echo "$lang: ${#files[@]} pictures"
done

python3 "$tools/check_languages.py" "$here" "$out" "${languages[@]}"
