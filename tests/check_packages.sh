#!/usr/bin/env bash
# What the release packages install, checked as a release engineer would
# use them:
#   - the .deb unpacked into a scratch root (dpkg-deb -x): its velkpack,
#     without --stub, gives the same bytes as a build with STUB (the source
#     tree's stub); --version names its stub and the installer version;
#     man -l shows its page; lintian reports no error;
#   - the tar.gz unpacked: the `cmake --install` layout, and the same bytes;
#   - the zip unpacked: velkpack.exe under Wine, without --stub, gives the
#     same bytes;
#   - a velkpack whose stub is missing says so in one line, exit 2.
#
#   check_packages.sh PACKAGES_DIR STUB SOURCE_DIR
set -u
packages=$(cd "$1" && pwd) stub=$2 source=$(cd "$3" && pwd)
work=$(mktemp -d /tmp/velk-packages.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "packages: $*" >&2; failed=1; }
one() { ls "$packages"/$1 2>/dev/null | head -1; }
deb=$(one 'velk-setup-tools_*_amd64.deb') tgz=$(one 'velk-setup-tools-*-Linux-x86_64.tar.gz')
zip=$(one 'velk-setup-tools-*-win64.zip')
[ -n "$deb" ] && [ -n "$tgz" ] && [ -n "$zip" ] || { echo "packages: the three packages are not all in $packages" >&2; exit 1; }
version=$(basename "$deb" | sed 's/^velk-setup-tools_\(.*\)_amd64\.deb$/\1/')

# The ten files: the sample payload with a real program as the client.
inputs=$work/inputs
cp -r "$source/resources/payload" "$inputs" && cp /bin/true "$inputs/velk32.exe" || exit 1
# The reference (made below): a build with the source tree's stub, named.
same() { # NAME FILE: FILE equals the reference installer
  if cmp -s "$work/expected.exe" "$2"; then echo "packages: $1 gives the same bytes as the source tree's stub"
  else fail "$1 does not give the bytes of a build with the source tree's stub"; fi
}

# The Debian package.
root=$work/deb-root
dpkg-deb -x "$deb" "$root" || exit 1
"$root/usr/bin/velkpack" build "$inputs" --stub "$stub" -o "$work/expected.exe" >/dev/null 2>&1 ||
  fail "the .deb's velkpack cannot build with --stub $stub"
"$root/usr/bin/velkpack" build "$inputs" -o "$work/deb.exe" >"$work/deb.log" 2>&1 ||
  { cat "$work/deb.log"; fail "the .deb's velkpack build without --stub fails"; }
grep -qF "stub $root/usr/share/velk-setup/velk-setup-stub.exe, the default" "$work/deb.log" ||
  fail "the build's table does not name the default stub: $(tail -1 "$work/deb.log")"
same ".deb's velkpack without --stub" "$work/deb.exe"
expected_version="velkpack $version
default stub: $root/usr/share/velk-setup/velk-setup-stub.exe
installer version of the default stub: $version (i386)"
[ "$("$root/usr/bin/velkpack" --version 2>&1)" = "$expected_version" ] ||
  fail "--version says: $("$root/usr/bin/velkpack" --version 2>&1)"
man -l "$root/usr/share/man/man1/velkpack.1.gz" 2>/dev/null | grep -q 'velkpack - build, sign and inspect Velk installers' ||
  fail "man -l does not show the .deb's page"
# lintian leaves files of its own in the folder for temporary files: in
# this check's folder, they go with it.
mkdir -p "$work/lintian"
lint=$(TMPDIR="$work/lintian" lintian "$deb" 2>&1 | grep -E '^E: ')
[ -z "$lint" ] && echo "packages: lintian reports no error for $(basename "$deb")" || fail "lintian: $lint"

# The tar.gz: the install layout.
mkdir -p "$work/tgz" && tar -C "$work/tgz" -xzf "$tgz" || exit 1
prefix=$work/tgz/$(basename "$tgz" .tar.gz)
for file in bin/velkpack share/velk-setup/velk-setup-stub.exe share/man/man1/velkpack.1 \
            share/doc/velk-setup-tools/README.md; do
  [ -f "$prefix/$file" ] || fail "the tar.gz has no $file"
done
"$prefix/bin/velkpack" build "$inputs" -o "$work/tgz.exe" >/dev/null 2>&1 || fail "the tar.gz's velkpack build fails"
same "the tar.gz's velkpack without --stub" "$work/tgz.exe"

# The zip, under Wine.
mkdir -p "$work/zip" && (cd "$work/zip" && unzip -q "$zip") || exit 1
folder=$work/zip/$(basename "$zip" .zip)
for file in velkpack.exe velk-setup-stub.exe README.md; do
  [ -f "$folder/$file" ] || fail "the zip has no $file"
done
(cd "$work" && "$source/tests/wine/wine-run" "$folder/velkpack.exe" build "Z:$inputs" -o zip.exe) >"$work/zip.log" 2>&1 ||
  { cat "$work/zip.log"; fail "the zip's velkpack.exe build fails under Wine"; }
same "the zip's velkpack.exe without --stub, under Wine," "$work/zip.exe"

# No stub beside it: one line, exit 2, for build; --version says so and
# ends with 0.
mkdir -p "$work/alone/bin" && cp "$root/usr/bin/velkpack" "$work/alone/bin/" || exit 1
"$work/alone/bin/velkpack" build "$inputs" -o "$work/alone.exe" >"$work/alone.log" 2>&1
status=$?
if [ $status -ne 2 ] || [ "$(wc -l <"$work/alone.log")" -ne 1 ] || [ -e "$work/alone.exe" ] ||
   ! grep -q "^velkpack: $work/alone/share/velk-setup/velk-setup-stub.exe: No such file or directory" "$work/alone.log"; then
  fail "a missing default stub gives status $status and: $(cat "$work/alone.log")"
fi
said=$("$work/alone/bin/velkpack" --version 2>&1)
[ $? -eq 0 ] && [ "$said" = "$(head -1 <<<"$expected_version")
default stub: none (looked for $work/alone/share/velk-setup/velk-setup-stub.exe)" ] ||
  fail "--version without its stub says: $said"

[ $failed -eq 0 ] && echo "packages: all checks passed"
exit $failed
