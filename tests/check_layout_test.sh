#!/usr/bin/env bash
# The layout check against faults planted in a copy of the tree: each
# planted #include must make it fail and name the file, and the copy as it
# stands must pass.
#
#   check_layout_test.sh SOURCE_DIR
set -u
source_dir=$(cd "$1" && pwd) || exit 2
check=$source_dir/tests/check_layout.sh
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
failed=0

copy_tree() {
  rm -rf "$work/tree" && mkdir "$work/tree" &&
    cp -R "$source_dir"/{payload,tools,install,shell,ui,tests,bench} "$work/tree/"
}

copy_tree || exit 2
if ! out=$("$check" "$work/tree" 2>&1); then
  echo "the unchanged tree fails the check:"; echo "$out"; exit 1
fi

# file to plant into | line planted | what the complaint must hold
cases=(
  "tools/system/file_io.cpp"      '#include "tools/cli/velkpack.h"'              "tools/system/ lies below tools/cli/"
  "tools/encoder/lzhuf_encoder.h" '#include "tools/container/pack.h"'            "tools/encoder/ lies below tools/container/"
  "tools/image/pe_image.cpp"      '#include "tools/cli/usage.h"'                 "tools/image/ lies below tools/cli/"
  "tools/container/pack.cpp"      '#include "install/install_state.h"'           "tools/ includes only payload/ and tools/"
  "tools/cli/encode_command.cpp"  '#include "tools/encoder/parse.h"'             "the encoder's one interface"
  "tools/extra/helper.cpp"        '#include "payload/crc32.h"'                   "none of the rooms"
  "ui/wizard.cpp"                 '#include "tools/encoder/lzhuf_encoder.h"'     "never includes the image builder"
  "shell/progman.cpp"             '#include "tools/system/file_io.h"'            "never includes the image builder"
  "payload/crc32.cpp"             '#include "install/install_state.h"'           "payload/ includes only payload/"
  "payload/crc32.h"               '#include <windows.h>'                         "not a C++ standard header"
  "install/install_state.cpp"     '#include "install/temp_folder.h"'             "need each other"
  "ui/folder_chooser.cpp"         '#include "ui/wizard.h"'                       "need each other"
)
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  file=${cases[i]}; planted=${cases[i + 1]}; expected=${cases[i + 2]}
  copy_tree || exit 2
  mkdir -p "$(dirname "$work/tree/$file")"
  printf '%s\n' "$planted" >>"$work/tree/$file"
  if out=$("$check" "$work/tree" 2>&1); then
    echo "FAIL: planting '$planted' in $file passes the check"; failed=1
  elif [[ $out != *"$file"* || $out != *"$expected"* ]]; then
    echo "FAIL: planting '$planted' in $file: expected a complaint naming $file with '$expected', got:"
    echo "$out"; failed=1
  fi
done
[ $failed -eq 0 ] && echo "the layout check catches every planted include"
exit $failed
