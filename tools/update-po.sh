#!/usr/bin/env bash
# Extracts every text a person reads into po/padwright.pot and merges it into each catalogue.
#
#   tools/update-po.sh           writes po/padwright.pot, then msgmerge po/*.po against it
#   tools/update-po.sh --check   exits 1 when the checked-in po/padwright.pot is not what the
#                                sources give (the test po.template_current runs this)
#
# The texts are the arguments of text::Msg and text::MsgPlural in C++, of N_ in the picture
# drawings (assets/tools/gen_svg.py), the names, comments and keywords of the menu entries
# (packaging/*.desktop.in) and what AppStream's rules mark translatable in the metainfo
# (packaging/metainfo/*.metainfo.xml.in). Locations carry the file only, so that a line moved
# does not change the template. Needs xgettext and msgmerge (Debian: gettext) and AppStream's
# rules for its metainfo (Debian: appstream), which mark the keywords too.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
for tool in xgettext msgmerge; do
    command -v "$tool" >/dev/null || { echo "update-po.sh: $tool not found (apt-get install gettext)" >&2; exit 1; }
done
metainfo_its=/usr/share/gettext/its/metainfo.its
[[ -f $metainfo_its ]] || { echo "update-po.sh: $metainfo_its not found (apt-get install appstream)" >&2; exit 1; }

export LC_ALL=C
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mapfile -t cxx < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' \
    | grep -v -E '^(build|tests|testing|bench|sim)/' \
    | xargs grep -l -E '\bMsg(Plural)?\(' | sort)
common=(--from-code=UTF-8 --add-location=file --sort-by-file --no-wrap
        --package-name=Padwright --copyright-holder="Padwright developers"
        --add-comments=Translators:)
xgettext "${common[@]}" --language=C++ --keyword= --keyword=Msg --keyword=MsgPlural:1,2 \
    --output="$tmp/all.pot" "${cxx[@]}"
xgettext "${common[@]}" --join-existing --language=Python --keyword= --keyword=N_ \
    --output="$tmp/all.pot" assets/tools/gen_svg.py
xgettext "${common[@]}" --join-existing --language=Desktop \
    --output="$tmp/all.pot" packaging/*.desktop.in
xgettext "${common[@]}" --join-existing --its="$metainfo_its" \
    --output="$tmp/all.pot" packaging/metainfo/*.metainfo.xml.in
sed -e '/^"POT-Creation-Date:/d' -e 's/charset=CHARSET/charset=UTF-8/' \
    -e '1s/.*/# The texts of Padwright, extracted by tools\/update-po.sh: do not edit by hand./' \
    -e '2s/YEAR/2027/' -e '4d' "$tmp/all.pot" >"$tmp/padwright.pot"

if [[ ${1:-} == --check ]]; then
    if ! diff -u po/padwright.pot "$tmp/padwright.pot"; then
        echo "po/padwright.pot is stale: run tools/update-po.sh and commit the result" >&2
        exit 1
    fi
    exit 0
fi

cp "$tmp/padwright.pot" po/padwright.pot
shopt -s nullglob
for po in po/*.po; do
    msgmerge --quiet --update --backup=none --no-wrap --no-fuzzy-matching "$po" po/padwright.pot
done
echo "po/padwright.pot: $(grep -c '^msgid ' po/padwright.pot) entries (the header included)"
