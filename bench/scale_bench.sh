#!/usr/bin/env bash
# scale_bench.sh VELKPACK STUB WORK [MEBIBYTES...]: velkpack at scale. For
# each size (default 64 and 256), a payload whose client is that many MiB
# of real program code of this machine (make_scale_payload.sh) beside the
# sample's nine other files; then pack, build (into STUB), encode (the
# client) and decode (its stream), each timed alone (elapsed and CPU time)
# with its peak resident memory (GNU time's maximum resident set size).
# Prints one row per run against the goal of 1.25 times the largest input
# plus 64 MiB, and how the time grows from the first size to the last (CPU
# time, which another program's work on a shared machine skews less).
# Figures only: it never fails on a slow or large figure. WORK is emptied
# and removed.
set -u
velkpack=$1 stub=$2 work=$3
shift 3
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(64 256)
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/.." && pwd)
[ -x /usr/bin/time ] || { echo "scale_bench: needs GNU time (/usr/bin/time, package time)"; exit 0; }
rm -rf "$work" && mkdir -p "$work" || exit 0
trap 'rm -rf "$work"' EXIT

# run NAME BYTES COMMAND...: one timed run; its figures go to $work/NAME.
run() {
  local name=$1 bytes=$2
  shift 2
  if /usr/bin/time -f '%e %U %S %M' -o "$work/$name.time" "$@" >"$work/$name.log" 2>&1; then
    echo "$bytes $(cat "$work/$name.time")" >"$work/$name"
  else
    echo "$name failed: $(tail -1 "$work/$name.log")" >&2
    echo "$bytes 0 0 0 0" >"$work/$name"
  fi
}

printf '%-7s %8s %9s %9s %8s %10s %10s %6s\n' command "input" "seconds" "CPU s" "MB/s" "peak MiB" "goal MiB" "x goal"
for mib in "${sizes[@]}"; do
  inputs=$work/inputs-$mib
  "$here/make_scale_payload.sh" "$source" $((mib << 20)) "$inputs" || exit 0
  total=$(cat "$inputs"/* | wc -c)
  client=$((mib << 20))
  run pack-$mib "$total" "$velkpack" pack "$inputs" -o "$work/payload.bin"
  run build-$mib "$total" "$velkpack" build "$inputs" --stub "$stub" -o "$work/setup.exe"
  run encode-$mib "$client" "$velkpack" encode "$inputs/velk32.exe" "$work/client.lzh"
  run decode-$mib "$client" "$velkpack" decode "$work/client.lzh" "$work/client.out"
  cmp -s "$inputs/velk32.exe" "$work/client.out" || echo "decode did not give the client back" >&2
  for command in pack build encode decode; do
    read -r bytes seconds user system kib <"$work/$command-$mib"
    awk -v c="$command" -v m="$mib" -v b="$bytes" -v s="$seconds" -v u="$user" -v y="$system" -v k="$kib" 'BEGIN {
      goal = 1.25 * m + 64
      printf "%-7s %5d MiB %9.2f %9.2f %8.1f %10.1f %10.1f %6.2f\n", c, m, s, u + y, (s > 0 ? b / s / 1e6 : 0),
             k / 1024, goal, k / 1024 / goal }'
  done
  rm -rf "$inputs" "$work"/*.bin "$work"/*.exe "$work"/*.lzh "$work"/*.out
done
if [ ${#sizes[@]} -gt 1 ]; then
  first=${sizes[0]} last=${sizes[${#sizes[@]}-1]}
  for command in pack build encode decode; do
    read -r _ ea ua ya _ <"$work/$command-$first"
    read -r _ eb ub yb _ <"$work/$command-$last"
    awk -v c="$command" -v f="$first" -v l="$last" -v ea="$ea" -v eb="$eb" -v a="$(echo "$ua $ya" | awk '{print $1 + $2}')" \
        -v b="$(echo "$ub $yb" | awk '{print $1 + $2}')" 'BEGIN {
      printf "%-7s at %d MiB / at %d MiB: CPU time %.2f, elapsed %.2f (input %.1f times as large)\n", c, l, f,
             (a > 0 ? b / a : 0), (ea > 0 ? eb / ea : 0), l / f }'
  done
fi
