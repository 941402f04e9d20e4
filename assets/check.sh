#!/usr/bin/env bash
# Checks the rendered pictures at every scale: sizes, RGBA with alpha, mostly transparent big
# pictures, text strips clear of the button band, no metadata chunks, frame
# relations of the animations, each scale crisper than 1x enlarged, the list
# pictures.tsv, icon sizes and the .ico layout.
# Needs python3 only.  Usage: assets/check.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec python3 "$here/tools/pngtool.py" check "$here"
