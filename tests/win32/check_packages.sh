#!/bin/sh
# What the packaging step leaves for a release, checked as a user would meet it: each edition's
# zip unpacks into a folder of its own (Padwright-<version>-<edition>/, so that both can be
# unpacked into one place), holding Padwright.exe, README.txt and LICENSE.txt, and the pictures of
# the other languages under pictures/LL/ (check_zip_contents.sh checks each set); beside each zip its
# SHA-256 in a .sha256 file that sha256sum -c accepts; and, when the programs were signed, a
# signature on each program that osslsigncode verifies against the certificate given, with a
# time stamp it verifies against the time-stamping certificate given.
#
#   check_packages.sh BUILD_DIR VERSION [CA_CERTIFICATE.pem TSA_CERTIFICATE.pem]
set -eu
build=$(cd "$1" && pwd) version=$2 ca=${3:-} tsa=${4:-}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for edition in second third; do
  zip=$(ls "$build"/Padwright-"$version"-*-"$edition".zip 2>/dev/null | head -n 1)
  if [ -z "$zip" ]; then
    fail "no zip of the $edition edition in $build"
    continue
  fi
  name=$(basename "$zip")
  # Unpacked into one folder for both editions, as a user would.
  (cd "$tmp" && unzip -q -o "$zip") || fail "$name does not unpack"
  folder="Padwright-$version-$edition"
  entries=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
  listed=$(printf '%s\n' "$entries" | grep -v "^$folder/pictures/" | tr '\n' ' ')
  expected="$folder/LICENSE.txt $folder/Padwright.exe $folder/README.txt "
  [ "$listed" = "$expected" ] || fail "$name holds: $listed (wanted: $expected)"
  stray=$(printf '%s\n' "$entries" | grep "^$folder/pictures/" |
            grep -Ev "^$folder/pictures/[a-z]{2,3}(_[A-Z]{2})?/Image[0-9]+(@[0-9.]+x)?\.png$" |
            tr '\n' ' ' || true)
  [ -z "$stray" ] || fail "$name holds under pictures/ what is no language's picture: $stray"
  if [ -f "$zip.sha256" ]; then
    (cd "$(dirname "$zip")" && sha256sum -c --quiet "$name.sha256") ||
      fail "$name.sha256 does not match $name"
    grep -q "$name" "$zip.sha256" || fail "$name.sha256 does not name $name"
  else
    fail "no $name.sha256 beside $name"
  fi
  grep -q "SHA-256" "$tmp/$folder/README.txt" 2>/dev/null ||
    fail "README.txt of $name does not tell how to check the download"
  if [ -n "$ca" ]; then
    if out=$(osslsigncode verify -in "$tmp/$folder/Padwright.exe" -CAfile "$ca" \
                 -TSA-CAfile "$tsa" 2>&1); then
      echo "$name: Padwright.exe $(printf '%s\n' "$out" | grep -m1 -i 'signature verification')"
      printf '%s\n' "$out" | grep -q "Timestamp Server Signature verification: ok" ||
        fail "the signature of Padwright.exe in $name has no time stamp that verifies"
    else
      fail "the signature of Padwright.exe in $name does not verify: $(printf '%s\n' "$out" | tail -n 3)"
    fi
  fi
done
[ -n "$(ls "$tmp")" ] && echo "unpacked together: $(ls "$tmp" | tr '\n' ' ')"
echo "packages: $failures failed"
[ "$failures" -eq 0 ]
