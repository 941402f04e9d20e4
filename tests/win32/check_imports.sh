#!/bin/sh
# Checks a Windows program for what it must be to ship: every DLL it imports is a Windows system
# DLL (the C++ runtime is linked in), hid.dll's functions are imported by name, the file is of
# the expected PE format and its manifest asks for common controls 6, asInvoker and per-monitor
# (v2) DPI awareness.
#
#   check_imports.sh [-o OBJDUMP] [-f FORMAT] [-n] PROGRAM.exe...
#     -o  objdump to use (default: x86_64-w64-mingw32-objdump, else objdump)
#     -f  required file format as objdump names it (pei-i386, pei-x86-64)
#     -n  skip the manifest check (for programs that carry none)
set -u

objdump=""
format=""
check_manifest=1
while getopts "o:f:n" opt; do
  case "$opt" in
    o) objdump="$OPTARG" ;;
    f) format="$OPTARG" ;;
    n) check_manifest=0 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: $0 [-o objdump] [-f format] [-n] program.exe..." >&2; exit 2; }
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
