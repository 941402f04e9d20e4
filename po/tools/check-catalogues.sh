#!/usr/bin/env bash
# Every catalogue passes msgfmt --check and translates every text of the template: no
# untranslated and no fuzzy entry, and the template's texts all present (msgcmp). LINGUAS, the
# languages merged into the menu entries and the metainfo, names every catalogue and no other.
#   po/tools/check-catalogues.sh [PO_DIR]
# Needs msgfmt and msgcmp (Debian: gettext).
set -euo pipefail
dir=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export LC_ALL=C
failed=0
for po in "$dir"/*.po; do
    stats=$(msgfmt --check --statistics -o /dev/null "$po" 2>&1) || { echo "$po: $stats"; failed=1; continue; }
    echo "$(basename "$po"): $stats"
    case $stats in
        *untranslated*|*fuzzy*) echo "$po: not complete" >&2; failed=1 ;;
    esac
    if ! msgcmp "$po" "$dir/padwright.pot" 2>/dev/null; then
        echo "$po: does not hold every text of padwright.pot (run tools/update-po.sh)" >&2
        failed=1
    fi
done
linguas=$(grep -v '^#' "$dir/LINGUAS" | tr -s ' \t' '\n\n' | grep . | sort | tr '\n' ' ')
catalogues=$(for po in "$dir"/*.po; do basename "$po" .po; done | sort | tr '\n' ' ')
if [[ $linguas != "$catalogues" ]]; then
    echo "LINGUAS names \"$linguas\", the catalogues are \"$catalogues\"" >&2
    failed=1
fi
exit $failed
