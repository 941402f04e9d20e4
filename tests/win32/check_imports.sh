#!/bin/sh
# Checks a Windows program for what it must be to ship: every DLL it imports is a Windows system
# DLL (the C++ runtime is linked in), every function it imports is one Windows 7 has (the list
# kept beside this script), hid.dll's functions are imported by name, the file is of the
# expected PE format, it is marked for Windows 7 (subsystem version 6.1) and as aware of terminal
# servers, and its manifest asks for common controls 6, asInvoker and per-monitor (v2) DPI
# awareness.
#
#   check_imports.sh [-o OBJDUMP] [-f FORMAT] [-w LIST] [-n] PROGRAM.exe...
#     -o  objdump to use (default: x86_64-w64-mingw32-objdump, else objdump)
#     -f  required file format as objdump names it (pei-i386, pei-x86-64)
#     -w  the functions Windows 7 has, one "dll function" a line, DLL names in lower case
#         (default: windows7_functions.txt beside this script)
#     -n  skip the manifest and the PE header checks (for saved import tables)
set -u

objdump=""
format=""
check_manifest=1
windows7="$(dirname "$0")/windows7_functions.txt"
while getopts "o:f:w:n" opt; do
  case "$opt" in
    o) objdump="$OPTARG" ;;
    f) format="$OPTARG" ;;
    w) windows7="$OPTARG" ;;
    n) check_manifest=0 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: $0 [-o objdump] [-f format] [-w list] [-n] program.exe..." >&2; exit 2; }
[ -r "$windows7" ] || { echo "no list of the functions Windows 7 has: $windows7" >&2; exit 2; }
# The list without its comments and blank lines.
known=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$windows7" | tr -d '\r')
if [ -z "$objdump" ]; then
  if command -v x86_64-w64-mingw32-objdump >/dev/null 2>&1; then
    objdump=x86_64-w64-mingw32-objdump
  else
    objdump=objdump
  fi
fi

# Windows system DLLs, lower case; the Universal CRT's API sets are matched by prefix below.
allowed="kernel32.dll user32.dll gdi32.dll comctl32.dll ole32.dll oleaut32.dll windowscodecs.dll
setupapi.dll hid.dll shell32.dll advapi32.dll uxtheme.dll msvcrt.dll ucrtbase.dll"

overall=0
for program in "$@"; do
  bad=0
  if ! dump=$("$objdump" -p "$program" 2>&1); then
    echo "FAIL $program: $objdump cannot read it: $dump"
    overall=1
    continue
  fi
  if [ -n "$format" ] && ! printf '%s\n' "$dump" | grep -q "file format $format\$"; then
    echo "FAIL $program: not of format $format ($(printf '%s\n' "$dump" | grep -m1 'file format'))"
    bad=1
  fi
  dlls=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | tr -d '\r')
  if ! printf '%s\n' "$dlls" | grep -qx "kernel32.dll"; then
    echo "FAIL $program: no import table with KERNEL32.dll found"
    bad=1
  fi
  for dll in $dlls; do
    ok=0
    case "$dll" in api-ms-win-crt-*.dll) ok=1 ;; esac
    for a in $allowed; do [ "$dll" = "$a" ] && ok=1; done
    if [ $ok -eq 0 ]; then
      echo "FAIL $program imports $dll, which is not a Windows system DLL"
      bad=1
    fi
  done
  # Every function imported by name, as "dll function".
  functions=$(printf '%s\n' "$dump" | tr -d '\r' | awk '
    /DLL Name:/ { dll = tolower($3); next }
    /^[[:space:]]*$/ { dll = ""; next }
    dll != "" && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ && NF == 3 { print dll " " $3 }')
  missing=$(printf '%s\n' "$functions" | grep -vxF -e "$known" | grep -v '^$' || true)
  if [ -n "$missing" ]; then
    printf '%s\n' "$missing" | while read -r dll fn; do
      echo "FAIL $program imports $fn from $dll, which is not in the list of functions known on Windows 7"
    done
    bad=1
  fi
  if printf '%s\n' "$dlls" | grep -qx "hid.dll"; then
    # By name: the import table lists the function names (by ordinal it would list none).
    for fn in HidD_GetAttributes HidD_GetHidGuid; do
      if ! printf '%s\n' "$dump" | grep -Eq "^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+$fn\$"; then
        echo "FAIL $program: $fn is not imported by name"
        bad=1
      fi
    done
  fi
  if [ $check_manifest -eq 1 ]; then
    # Windows 7's subsystem version, and terminal-server aware (no compatibility shims there).
    major=$(printf '%s\n' "$dump" | sed -n 's/^MajorSubsystemVersion[[:space:]]*//p' | tr -d '\r')
    minor=$(printf '%s\n' "$dump" | sed -n 's/^MinorSubsystemVersion[[:space:]]*//p' | tr -d '\r')
    if [ "$major.$minor" != "6.1" ]; then
      echo "FAIL $program: subsystem version $major.$minor, not 6.1"
      bad=1
    fi
    if ! printf '%s\n' "$dump" | grep -q 'TERMINAL_SERVICE_AWARE'; then
      echo "FAIL $program: not marked terminal-server aware"
      bad=1
    fi
    for text in 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' 'level="asInvoker"' \
                '>true/pm</dpiAware>' '>PerMonitorV2, PerMonitor</dpiAwareness>'; do
      if ! LC_ALL=C grep -aq "$text" "$program"; then
        echo "FAIL $program: its manifest lacks $text"
        bad=1
      fi
    done
  fi
  if [ $bad -eq 0 ]; then
    echo "ok   $program: imports $(printf '%s ' $dlls)"
  else
    overall=1
  fi
done
exit $overall
