#!/usr/bin/env bash
# The drawings without a catalogue are the committed English sources, byte for byte: the words'
# layer (N_, the fitting of translated words) leaves the English pictures as they are.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 "$here/gen_svg.py" "$tmp"
diff -r "$tmp" "$here/../src"
echo "gen_svg.py without a catalogue writes assets/src unchanged"
