#!/usr/bin/env bash
# Builds the release packages of Velk Setup's tools from a clean tree:
#   velk-setup-tools-VERSION-Linux-x86_64.tar.gz
#   velk-setup-tools_VERSION_amd64.deb
#   velk-setup-tools-VERSION-win64.zip
# into OUTDIR (default build/packages), and prints their SHA-256.
#
#   scripts/release.sh [OUTDIR]
#
# The tree as it stands (tracked files and new ones not ignored; never a
# build folder) is copied to a fresh folder and built there with the
# release preset, so two runs give the same bytes: every time stamp in the
# packages is the last commit's (SOURCE_DATE_EPOCH).
set -u
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-build/packages}
case $out in /*) ;; *) out=$root/$out ;; esac
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 2 ] || jobs=2

command -v git >/dev/null 2>&1 && git rev-parse --git-dir >/dev/null 2>&1 ||
  { echo "release: not a git checkout: the packages' time stamps come from the last commit" >&2; exit 1; }
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) || exit 1
export SOURCE_DATE_EPOCH
if [ -n "$(git status --porcelain --untracked-files=normal)" ]; then
  echo "release: the tree has changes that are not committed; the packages hold them" >&2
fi

work=$(mktemp -d /tmp/velk-release.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
git ls-files -z --cached --others --exclude-standard |
  tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -C "$work" -xf - ||
  { echo "release: cannot copy the tree to $work" >&2; exit 1; }
log=$work/release.log
if ! (cd "$work" && cmake --preset release && cmake --build --preset release -j "$jobs" &&
      cd build/release && cpack) >"$log" 2>&1; then
  tail -30 "$log"; echo "release: building the packages failed" >&2; exit 1
fi
mkdir -p "$out" || exit 1
packages=()
for package in "$work"/build/release/velk-setup-tools-*-Linux-x86_64.tar.gz \
               "$work"/build/release/velk-setup-tools_*_amd64.deb \
               "$work"/build/release/velk-setup-tools-*-win64.zip; do
  [ -f "$package" ] || { echo "release: $(basename "$package") was not made" >&2; exit 1; }
  cp "$package" "$out/" || exit 1
  packages+=("$out/$(basename "$package")")
done
(cd "$out" && sha256sum "${packages[@]##*/}")
