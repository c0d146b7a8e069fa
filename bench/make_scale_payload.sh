#!/usr/bin/env bash
# make_scale_payload.sh SOURCE BYTES OUT: a payload folder whose client is
# BYTES bytes of real program code (the machine's shared libraries under
# /usr/lib, joined in name order), beside the sample payload's nine other
# files. The same machine gives the same folder.
set -eu
src=$1 bytes=$2 out=$3
mkdir -p "$out"
for f in velk.hlp ircintro.hlp readme.txt versions.txt velk.ini aliases.ini popups.ini servers.ini urls.ini; do
  cp "$src/resources/payload/$f" "$out/$f"
done
find /usr/lib/x86_64-linux-gnu -type f -name '*.so*' -print0 | LC_ALL=C sort -z |
  xargs -0 cat 2>/dev/null | head -c "$bytes" >"$out/velk32.exe" || true
have=$(stat -c %s "$out/velk32.exe")
[ "$have" -eq "$bytes" ] || { echo "make_scale_payload: only $have bytes of program code under /usr/lib" >&2; exit 1; }
