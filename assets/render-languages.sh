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
#
# With PADWRIGHT_PICTURE_CACHE set to a folder, a language's set is kept there under a key made of
# everything that draws it (its catalogue, the drawing tools, this script, the faces' files and
# rsvg-convert's version), and a later run with the same key (another build folder) copies it
# instead of drawing it again. The check below runs either way.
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

cache=${PADWRIGHT_PICTURE_CACHE:-}
# What every language's drawing shares: the tools, this script, the faces, the rasteriser.
shared_key() {
    {
        cat "$tools"/*.py "$root"/po/tools/*.py "${BASH_SOURCE[0]}" "$here"/*.png
        for face in "DejaVu Sans" "Noto Sans CJK JP" "Noto Sans CJK KR" "Noto Sans CJK SC"; do
            fc-match -f '%{file}\n' "$face"
        done
        rsvg-convert --version
    } | sha256sum | cut -d' ' -f1
}
[[ -z $cache ]] || shared=$(shared_key)

scales=("1:" "1.5:@1.5x" "2:@2x" "3:@3x")
unchecked=()
declare -A kept_at=()
for lang in "${languages[@]}"; do
    po=$root/po/$lang.po
    if [[ $lang == qps ]]; then
        po=$out/qps.po
        python3 "$root/po/tools/pseudo.py" "$root/po/padwright.pot" "$po"
    fi
    [[ -f $po ]] || { echo "render-languages.sh: no catalogue $po" >&2; exit 1; }
    dir=$out/$lang
    kept=""
    if [[ -n $cache ]]; then
        key=$( { echo "$shared $lang"; cat "$po"; } | sha256sum | cut -d' ' -f1)
        kept=$cache/$key/$lang
        kept_at[$lang]=$kept
        if [[ -f $kept/.complete ]]; then
            rm -rf "$dir"
            mkdir -p "$dir"
            # Copied as new files: the build takes them for what it just made.
            cp -r "$kept/." "$dir/"
            rm -f "$dir/.complete" "$dir/.checked"
            echo "$lang: kept from an earlier run ($kept)"
            [[ -f $kept/.checked ]] || unchecked+=("$lang")
            continue
        fi
    fi
    unchecked+=("$lang")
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
    if [[ -n $kept ]]; then
        # Whole or not at all: another run may be drawing the same language at the same time.
        mkdir -p "$cache"
        staging=$(mktemp -d "$cache/.staging.XXXXXX")
        cp -r "$dir/." "$staging/"
        touch "$staging/.complete"
        mkdir -p "$(dirname "$kept")"
        mv -T "$staging" "$kept" 2>/dev/null || rm -rf "$staging"
    fi
done

# A kept set was checked when it was drawn.
if [[ ${#unchecked[@]} -gt 0 ]]; then
    python3 "$tools/check_languages.py" "$here" "$out" "${unchecked[@]}"
fi
for lang in "${unchecked[@]}"; do
    [[ -z ${kept_at[$lang]:-} || ! -d ${kept_at[$lang]} ]] || touch "${kept_at[$lang]}/.checked"
done
