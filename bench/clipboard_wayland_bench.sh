#!/usr/bin/env bash
# copy-image and paste-image of a 12-megapixel photo PNG against wl-copy and wl-paste, on a private
# headless sway (Wayland data-control).
#   copy:  until the command returns; and, for both, until wl-paste lists image/png
#   paste: reading the PNG from the same owner (a wl-copy holding the picture) into a file, once
#          replacing the file of the run before and once into a new file
#   start: each side's fixed cost, pixelwright without a command against wl-paste --version
#          (wl-copy returns before its selection is set, while copy-image returns once the
#          compositor holds the selection; and every pixelwright run loads its image libraries)
# Runs alternate between the two sides over several rounds; medians of all runs are compared.
# Usage: bench/clipboard_wayland_bench.sh [path/to/pixelwright]
#        (default: build/image_tool/pixelwright)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/image_tool/pixelwright}")
rounds=${ROUNDS:-3}
runs=${RUNS:-5}
work=$(mktemp -d)
runtime=$(mktemp -d)
sway_pid=
cleanup() {
  [ -n "$sway_pid" ] && kill "$sway_pid" 2>/dev/null && wait "$sway_pid" 2>/dev/null
  rm -rf "$work" "$runtime"
}
trap cleanup EXIT

# A photo-like 12-megapixel picture.
/usr/bin/convert -size 4000x3000 plasma:fractal -blur 0x1 -depth 8 "$work/photo.png"
echo "picture: 4000x3000, $(stat -c %s "$work/photo.png") bytes of PNG"

# sway refuses to run as root: as root it runs as nobody, in a runtime folder nobody owns.
: >"$runtime/config"
as_user=()
if [ "$(id -u)" = 0 ]; then
  chown -R nobody:nogroup "$runtime"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" HOME="$runtime" \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  "${as_user[@]}" sway -c "$runtime/config" >/dev/null 2>&1 &
sway_pid=$!
for _ in $(seq 100); do
  socket=$(cd "$runtime" && ls wayland-? 2>/dev/null | head -1 || true)
  [ -n "$socket" ] && break
  sleep 0.1
done
[ -n "$socket" ] || { echo "sway did not start" >&2; exit 1; }
export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=$socket
unset DISPLAY PIXELWRIGHT_CLIPBOARD

ready="until wl-paste --list-types 2>/dev/null | grep -qx image/png; do :; done"
# Puts text on the clipboard and waits until it is there, so that each copy starts from no image.
reset="wl-copy x; until [ \"\$(wl-paste --no-newline 2>/dev/null)\" = x ]; do :; done"

median() { python3 -c 'import json,sys,statistics
times=[t for f in sys.argv[2:] for r in json.load(open(f))["results"] if r["command"]==sys.argv[1] for t in r["times"]]
print(statistics.median(times))' "$@"; }

run_pair() {  # name, command A (ours), command B (wl-clipboard), prepare
  local name=$1 ours=$2 theirs=$3 prepare=$4 files=()
  for ((r = 0; r < rounds; r++)); do
    local order=("$ours" "$theirs")
    ((r % 2)) && order=("$theirs" "$ours")
    hyperfine --style none --runs "$runs" --prepare "$prepare" --ignore-failure \
      --export-json "$work/$name-$r.json" --shell bash -- "${order[@]}" >/dev/null
    files+=("$work/$name-$r.json")
  done
  local a b
  a=$(median "$ours" "${files[@]}")
  b=$(median "$theirs" "${files[@]}")
  python3 -c "import sys; a,b=float(sys.argv[2]),float(sys.argv[3]); print(f'{sys.argv[1]}: pixelwright {a*1000:.0f} ms, wl-clipboard {b*1000:.0f} ms, ratio {a/b:.2f}')" \
    "$name" "$a" "$b"
}

run_pair copy "$bin copy-image $work/photo.png >/dev/null" \
  "wl-copy --type image/png < $work/photo.png" "$reset"
run_pair copy-until-offered "$bin copy-image $work/photo.png >/dev/null; $ready" \
  "wl-copy --type image/png < $work/photo.png; $ready" "$reset"

# Paste: both read the picture from a wl-copy that holds it.
wl-copy --type image/png <"$work/photo.png" 2>/dev/null
eval "$ready"
run_pair paste "$bin paste-image $work/ours.png >/dev/null" \
  "wl-paste --type image/png > $work/theirs.png" "true"
cmp "$work/ours.png" "$work/theirs.png" && echo "paste: both wrote the same bytes"
# The same into a file that does not exist yet: nothing is replaced, so neither side waits for
# the kernel to release an earlier file's pages.
run_pair paste-new "$bin paste-image $work/ours.png >/dev/null" \
  "wl-paste --type image/png > $work/theirs.png" "rm -f $work/ours.png $work/theirs.png"

run_pair start "$bin >/dev/null" "wl-paste --version >/dev/null" "true"
