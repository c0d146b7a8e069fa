#!/usr/bin/env bash
# The manual page velkpack.1 and velkpack's own --help never disagree: every
# synopsis of the page is a usage line of the program (and the other way
# round), every option of the one is in the other, and the page names the
# ten files of the install file table. The page itself is clean for groff
# and for man-db's lexgrog.
#
#   check_manual.sh VELKPACK MANUAL SOURCE_DIR
set -u
velkpack=$1 manual=$2 source=$3
failed=0
fail() { echo "manual: $*" >&2; failed=1; }

warnings=$(groff -man -ww -z "$manual" 2>&1) || fail "groff fails on $manual"
[ -z "$warnings" ] || fail "groff warns: $warnings"
lexgrog "$manual" >/dev/null 2>&1 || fail "lexgrog cannot read the NAME section of $manual"

# The page as text, on lines long enough for a synopsis, without
# hyphenation or typefaces, whitespace squeezed.
page=$(groff -man -Tascii -P-cbou -rLL=400n -rHY=0 "$manual" 2>/dev/null | tr -s ' \t' '  ')
synopsis=$(echo "$page" | sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' | grep '^ *velkpack' | sed 's/^ *//; s/ *$//')

# Each command's usage: its "usage:" line and the lines that continue it.
usages=""
for command in pack build encode decode inspect verify --version; do
  help=$("$velkpack" "$command" --help 2>&1) || fail "velkpack $command --help fails"
  usage=$(echo "$help" | awk 'NR == 1 || (/^ / && !done) { print; next } { done = 1 }' |
          tr '\n' ' ' | tr -s ' ' | sed 's/^usage: //; s/ *$//')
  usages+="$usage"$'\n'
  grep -qxF -- "$usage" <<<"$synopsis" || fail "the page's synopsis lacks: $usage"
done
while IFS= read -r line; do
  [ -z "$line" ] || [ "$line" = "velkpack [COMMAND] --help" ] || grep -qxF -- "$line" <<<"$usages" ||
    fail "velkpack has no usage: $line"
done <<<"$synopsis"

# Options, in both directions.
all_help=$("$velkpack" --help 2>&1; for c in pack build encode decode inspect verify --version; do "$velkpack" "$c" --help 2>&1; done)
help_options=$(grep -oE -- '(^|[ [])--?[a-z][a-z0-9-]*' <<<"$all_help" | sed 's/^[ [[]*//' | sort -u)
page_options=$(grep -oE -- '(^|[ [(,])--?[a-z][a-z0-9-]*' <<<"$page" | sed 's/^[ [(,]*//' | sort -u)
for option in $help_options; do
  grep -qxF -- "$option" <<<"$page_options" || fail "the page does not describe $option"
done
for option in $page_options; do
  grep -qxF -- "$option" <<<"$help_options" || fail "velkpack has no option $option (the page names it)"
done

# The ten file names, from the install file table.
for name in $(grep -oE '"[a-z0-9]+\.[a-z]+"' "$source/payload/install_file_table.cpp" | tr -d '"'); do
  grep -qE "(^| )$name( |$)" <<<"$page" || fail "the page does not name the file $name"
done

[ $failed -eq 0 ] && echo "velkpack.1 and velkpack --help agree; groff and lexgrog are silent"
exit $failed
