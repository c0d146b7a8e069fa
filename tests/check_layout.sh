#!/usr/bin/env bash
# The folders' dependency rule, checked on every #include:
#   payload/  includes only payload/ and the C++ standard library (no
#             platform header: the container code runs in the installer and
#             in the image builder alike);
#   tools/    reads from the bottom up, each room including only itself and
#             the rooms below it:
#               payload/ < tools/system/ < tools/encoder/ < tools/container/
#                        < tools/image/ < tools/cli/
#             and outside tools/encoder/ the encoder is lzhuf_encoder.h alone;
#   install/, shell/, ui/ (the installer) never include tools/;
#   and no two units of the installer need each other (a unit is a header
#   with the source files that implement it): one of them must come first.
#
#   check_layout.sh SOURCE_DIR
set -u
cd "$1" || exit 2
failed=0
complain() { echo "$1: $2"; failed=1; }

# Prints "LINE HEADER" for each quoted #include of a file, then "LINE <HEADER>"
# for each angle-bracket one.
includes() {
  local line number directive
  while IFS= read -r line; do
    number=${line%%:*}; directive=${line#*:}
    if [[ $directive =~ \#include[[:space:]]*\"([^\"]+)\" ]]; then
      echo "$number ${BASH_REMATCH[1]}"
    elif [[ $directive =~ \#include[[:space:]]*\<([^\>]+)\> ]]; then
      echo "$number <${BASH_REMATCH[1]}>"
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$1")
}

sources() { find "$@" \( -name "*.h" -o -name "*.cpp" -o -name "*.c" \) 2>/dev/null | sort; }

for file in $(sources payload); do
  while read -r number header; do
    if [[ $header == \<* ]]; then
      [[ $header != */* && $header != *.h\> ]] ||
        complain "$file:$number" "includes $header, not a C++ standard header"
    elif [[ $header == */* && $header != payload/* ]]; then
      complain "$file:$number" "includes $header (payload/ includes only payload/)"
    fi
  done < <(includes "$file")
done

# The rooms of tools/, from the bottom up; payload/ lies below them all.
rooms=(system encoder container image cli)
rank() {
  local i
  [[ $1 == payload ]] && { echo 0; return; }
  for i in "${!rooms[@]}"; do
    [[ ${rooms[i]} == "$1" ]] && { echo $((i + 1)); return; }
  done
  echo -1
}

for file in $(sources tools); do
  room=${file#tools/}; room=${room%%/*}
  own=$(rank "$room")
  if [ "$own" -lt 0 ]; then
    complain "$file" "lies in tools/$room/, which is none of the rooms (${rooms[*]})"
    continue
  fi
  while read -r number header; do
    [[ $header == \<* || $header != */* ]] && continue
    case $header in
      payload/*) ;;
      tools/*)
        theirs=${header#tools/}; theirs=${theirs%%/*}
        other=$(rank "$theirs")
        if [ "$other" -lt 0 ]; then
          complain "$file:$number" "includes $header, from no room of tools/"
        elif [ "$other" -gt "$own" ]; then
          complain "$file:$number" "includes $header: tools/$room/ lies below tools/$theirs/ and includes only what lies below it"
        fi ;;
      *) complain "$file:$number" "includes $header (tools/ includes only payload/ and tools/)" ;;
    esac
  done < <(includes "$file")
done

# The encoder's parts are its own: the rest of the tree sees lzhuf_encoder.h.
for file in $(sources tools tests bench); do
  [[ $file == tools/encoder/* ]] && continue
  while read -r number header; do
    [[ $header == tools/encoder/* && $header != tools/encoder/lzhuf_encoder.h ]] &&
      complain "$file:$number" "includes $header: tools/encoder/lzhuf_encoder.h is the encoder's one interface"
  done < <(includes "$file")
done

product=(install shell ui)
for file in $(sources "${product[@]}"); do
  while read -r number header; do
    [[ $header == tools/* ]] &&
      complain "$file:$number" "includes $header: the installer never includes the image builder"
  done < <(includes "$file")
done

# Units that need each other. A header is its own unit; a source file
# belongs to the header of its name, or of its name without a last "_part"
# (temp_folder_random.cpp implements temp_folder.h), or is a unit alone.
unit_of() {
  local name=${1%.*}
  [[ $1 == *.h ]] && { echo "$1"; return; }
  while :; do
    [ -f "$name.h" ] && { echo "$name.h"; return; }
    [[ ${name##*/} == *_* ]] || break
    name=${name%_*}
  done
  echo "$1"
}
declare -A needs=()
for file in $(sources "${product[@]}"); do
  unit=$(unit_of "$file")
  while read -r number header; do
    [[ $header == \<* || $header != */* || $header == "$unit" ]] && continue
    needs["$unit>$header"]="$file:$number"
  done < <(includes "$file")
done
for edge in "${!needs[@]}"; do
  from=${edge%%>*}; to=${edge#*>}
  [[ $from < $to ]] || continue
  if [ -n "${needs["$to>$from"]+set}" ]; then
    complain "${needs[$edge]}" "${from%.h} and ${to%.h} need each other (also ${needs["$to>$from"]}): one of them must come first, or the two are one concern"
  fi
done

[ $failed -eq 0 ] && echo "payload/, tools/ and the installer keep their include rules"
exit $failed
