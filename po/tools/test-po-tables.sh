#!/usr/bin/env bash
# po_tables.py stops on a translation whose placeholders are not the English text's, leaves an
# untranslated or fuzzy entry out, and keeps a translated one.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

catalogue() {  # catalogue FILE MSGSTR
    cat >"$1" <<PO
msgid ""
msgstr ""
"Language: de\n"
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\n"

msgid "{path}: cannot be opened"
msgstr "$2"

#, fuzzy
msgid "Fuzzy {x}"
msgstr "Unsicher {x}"

msgid "Untranslated"
msgstr ""
PO
}

catalogue "$tmp/good.po" "{path}: lässt sich nicht öffnen"
python3 "$here/po_tables.py" "$tmp/good.cpp" "$tmp/good.po"
grep -q 'lässt\|l\\303\\244sst' "$tmp/good.cpp" || { echo "the translation is missing"; exit 1; }
if grep -q 'Unsicher\|Untranslated' "$tmp/good.cpp"; then echo "fuzzy or empty entry kept"; exit 1; fi

for wrong in "{pfad}: lässt sich nicht öffnen" "lässt sich nicht öffnen" "{path} {path2}"; do
    catalogue "$tmp/bad.po" "$wrong"
    if python3 "$here/po_tables.py" "$tmp/bad.cpp" "$tmp/bad.po" 2>"$tmp/err"; then
        echo "accepted: $wrong"; exit 1
    fi
    grep -q "placeholders" "$tmp/err" || { echo "no reason given for: $wrong"; cat "$tmp/err"; exit 1; }
done
echo "po_tables.py: 1 catalogue kept, 3 wrong ones refused"
