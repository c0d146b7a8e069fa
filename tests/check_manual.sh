#!/usr/bin/env bash
# The manual page velkpack.1, velkpack's own --help and the README never
# disagree: every synopsis of the page is a usage line of the program (and
# the other way round), every option of the one is in the other and in the
# README, every rule of the licence in build --help stands word for word in
# the page and in the README, and the page names the ten files of the
# install file table. The page itself is clean for groff and for man-db's
# lexgrog.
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

# The README names every option, and states every licence rule of build
# --help (its "  - " items, continued lines joined) word for word, as the
# page does. Texts are compared on one line, whitespace squeezed, the
# README without its Markdown backticks.
readme=$(tr -d '`' <"$source/README.md" | tr '\n' ' ' | tr -s ' \t' '  ')
flat_page=$(tr '\n' ' ' <<<"$page" | tr -s ' ' ' ')
for option in $help_options; do
  grep -qF -- "$option" <<<"$readme" || fail "the README does not name $option"
done
rules=$("$velkpack" build --help | sed -n '/^The licence is made what the wizard shows:$/,$p' |
        awk '/^  - / { if (rule) print rule; rule = substr($0, 5); next }
             /^    / { sub(/^ +/, ""); rule = rule " " $0; next }
             END { if (rule) print rule }')
[ "$(grep -c . <<<"$rules")" -ge 5 ] || fail "build --help states no licence rules"
while IFS= read -r rule; do
  [ -z "$rule" ] && continue
  grep -qF -- "$rule" <<<"$flat_page" || fail "the page does not state the licence rule: $rule"
  grep -qF -- "$rule" <<<"$readme" || fail "the README does not state the licence rule: $rule"
done <<<"$rules"

# The ten file names, from the install file table.
for name in $(grep -oE '"[a-z0-9]+\.[a-z]+"' "$source/payload/install_file_table.cpp" | tr -d '"'); do
  grep -qE "(^| )$name( |$)" <<<"$page" || fail "the page does not name the file $name"
done

[ $failed -eq 0 ] && echo "velkpack.1, velkpack --help and the README agree; groff and lexgrog are silent"
exit $failed
