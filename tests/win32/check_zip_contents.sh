#!/bin/sh
# What one edition's zip gets, as `cpack -G ZIP` installs it: exactly Padwright.exe, README.txt
# and LICENSE.txt in the folder Padwright-<version>-<edition>, and pictures/LL/ for each language
# shipped with every picture file the program holds in English (same names, same sizes); the program without symbols but
# naming its symbol file, which is beside the build and holds them; marked for Windows 7; the
# version resource naming the edition and the copyright; the README telling how to enter the
# loader, how to check the download and what Windows says before it starts an unknown program.
#
#   check_zip_contents.sh CMAKE BUILD_DIR COMPONENT OBJDUMP WINDRES BUILT_EXE "2nd Edition" VERSION
#                         LANGUAGES ASSETS_DIR
# LANGUAGES: the languages whose pictures are shipped, "de,es,..." (empty: none).
set -eu
export LC_ALL=C
cmake=$1 build=$2 component=$3 objdump=$4 windres=$5 built=$6 label=$7 version=$8
languages=$9 assets=${10}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$cmake" --install "$build" --component "$component" --prefix "$tmp/zip" >/dev/null

folder="Padwright-$version-$component"
contents=$(cd "$tmp/zip" && find . -type f ! -path "./$folder/pictures/*" | sort | tr '\n' ' ')
[ "$contents" = "./$folder/LICENSE.txt ./$folder/Padwright.exe ./$folder/README.txt " ] ||
  fail "the zip holds: $contents"
english=$(cd "$assets" && ls Image*.png | sort | tr '\n' ' ')
shipped_languages=$(cd "$tmp/zip/$folder" && { ls pictures 2>/dev/null || true; } | tr '\n' ',' | sed 's/,$//')
[ "$shipped_languages" = "$languages" ] ||
  fail "the zip has the pictures of \"$shipped_languages\", not of \"$languages\""
for language in $(echo "$languages" | tr ',' ' '); do
  dir="$tmp/zip/$folder/pictures/$language"
  files=$(cd "$dir" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
  [ "$files" = "$english" ] || fail "pictures/$language holds: $files"
  # Each of the size of its English file (PNG's width and height).
  python3 - "$assets" "$dir" $english <<'PY' || fail "pictures/$language: sizes differ from English"
import struct, sys
def size(path):
    with open(path, "rb") as f:
        return struct.unpack(">II", f.read(24)[16:24])
bad = [n for n in sys.argv[3:] if size(f"{sys.argv[1]}/{n}") != size(f"{sys.argv[2]}/{n}")]
for n in bad: print("FAIL:", n, "differs in size")
sys.exit(1 if bad else 0)
PY
done

exe="$tmp/zip/$folder/Padwright.exe"
"$objdump" -h "$exe" | grep -q '\.gnu_debuglink' || fail "Padwright.exe names no symbol file"
"$objdump" -t "$exe" 2>&1 | grep -q 'no symbols' || fail "Padwright.exe still has its symbols"
[ -f "$built.debug" ] || fail "no $built.debug beside the build"
[ "$("$objdump" -t "$built.debug" | grep -c '(sec')" -gt 100 ] ||
  fail "$built.debug holds no symbol table"
shipped=$(wc -c <"$exe")
full=$(wc -c <"$built")
[ "$shipped" -lt "$full" ] || fail "the shipped program ($shipped B) is not smaller than the built one ($full B)"

"$windres" -i "$exe" -O rc >"$tmp/resources.rc" 2>/dev/null || fail "windres cannot read the resources"
for value in "LegalCopyright\", \"Copyright (c) 2026 The Padwright developers" \
             "ProductName\", \"Padwright for the Halvern $label" \
             "FileDescription\", \"Halvern $label firmware updater"; do
  grep -qF "VALUE \"$value" "$tmp/resources.rc" || fail "no version value \"$value"
done

"$objdump" -p "$exe" | grep -q "^MajorSubsystemVersion[[:space:]]*6" &&
  "$objdump" -p "$exe" | grep -q "^MinorSubsystemVersion[[:space:]]*1" ||
  fail "Padwright.exe is not marked for Windows 7 (subsystem version 6.1)"

readme="$tmp/zip/$folder/README.txt"
grep -q "Halvern $label" "$readme" || fail "README.txt does not name the $label"
grep -q "L3" "$readme" || fail "README.txt does not say how to enter the loader"
grep -q "Get-FileHash" "$readme" || fail "README.txt does not say how to check the download"
grep -q "KB4474419" "$readme" || fail "README.txt does not say what a SHA-256 signature means on Windows 7"
grep -q "SmartScreen" "$readme" || fail "README.txt does not say what SmartScreen shows"
grep -q '"Done", which closes Padwright' "$readme" || fail "README.txt does not say that Done closes the program"
grep -q "@padwright.invalid" "$readme" && fail "README.txt names an address nobody reads"
grep -q "keeps failing, \(write to\|report it where you downloaded\)" "$readme" ||
  fail "README.txt does not say where to get help"
grep -q "^MIT License" "$tmp/zip/$folder/LICENSE.txt" || fail "LICENSE.txt is not the licence"

echo "zip of $component: $shipped bytes shipped (built: $full), $failures failed"
[ "$failures" -eq 0 ]
