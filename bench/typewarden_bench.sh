#!/usr/bin/env bash
# Times typewarden against the desktop's own tools in a throw-away desktop:
#   1. the status report against 16 `xdg-mime query default` runs (one per group's probe type),
#      against one `gio mime` run per group, and against a single `gio mime text/plain` run, with a
#      desktop-specific list beside mimeapps.list (both are read);
#   2. `--apply` of five groups against the equivalent `xdg-mime default` runs;
#   3. `--apply md` on a 50 MB user list against one `gio mime` run on it, and how often the
#      run opens and writes the list (strace).
# Commands alternate in rounds; the figures are medians over all rounds. Prints the ratios;
# never fails on a time.
#
# Usage: bench/typewarden_bench.sh [path/to/typewarden]   (ROUNDS, RUNS override the counts)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/handler_tool/typewarden}")
rounds=${ROUNDS:-5}
runs=${RUNS:-10}
out=bench/out/typewarden
mkdir -p "$out"

desk=$(mktemp -d)
trap 'rm -rf "$desk"' EXIT
mkdir -p "$desk"/{home,config,config-dirs,data/applications,system}
ln -s /usr/share/mime "$desk/system/mime"
app() {  # id name types
  printf '[Desktop Entry]\nType=Application\nName=%s\nExec=true %%U\nMimeType=%s\n' "$2" "$3" \
    > "$desk/data/applications/$1.desktop"
}
host=net.tidewillow.zephyrnook
app "$host" Zephyrnook ""
app firefox Firefox "text/html;application/xhtml+xml;x-scheme-handler/http;x-scheme-handler/https;"
app org.gnome.TextEditor "Text Editor" "text/plain;text/markdown;application/json;application/xml;"
app libreoffice-calc "LibreOffice Calc" "text/csv;text/tab-separated-values;application/vnd.ms-excel;"
app org.gnome.Loupe "Image Viewer" "image/png;image/jpeg;image/webp;image/gif;image/tiff;image/bmp;image/svg+xml;"
app org.gnome.Evince "Document Viewer" "application/pdf;"
update-desktop-database "$desk/data/applications"

export HOME=$desk/home XDG_CONFIG_HOME=$desk/config XDG_CONFIG_DIRS=$desk/config-dirs \
  XDG_DATA_HOME=$desk/data XDG_DATA_DIRS=$desk/system XDG_CURRENT_DESKTOP=X-Generic \
  GIO_USE_VFS=local LC_ALL=C.UTF-8
unset BROWSER XDG_MENU_PREFIX DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# A user list and a desktop-specific list read before it, as on a real desktop.
printf '[Default Applications]\ntext/plain=org.gnome.TextEditor.desktop\ntext/markdown=org.gnome.TextEditor.desktop\n' \
  > "$desk/config/mimeapps.list"
printf '[Default Applications]\nx-scheme-handler/http=firefox.desktop\n' > "$desk/config/x-generic-mimeapps.list"

# The probe type of each of the sixteen groups, as the status report reads them.
probes="image/png image/svg+xml image/tiff text/markdown text/csv application/json
application/vnd.openxmlformats-officedocument.presentationml.presentation
application/vnd.openxmlformats-officedocument.wordprocessingml.document
application/vnd.openxmlformats-officedocument.spreadsheetml.sheet application/pdf
application/xml text/x-java text/x-groovy text/x-gsp application/javascript text/plain"
probes=$(echo $probes)
# The types of the five groups md, csv, json, pdf, txt, one `xdg-mime default` run per group.
apply_xdg="xdg-mime default $host.desktop text/markdown text/x-mdx;
xdg-mime default $host.desktop text/csv text/tab-separated-values;
xdg-mime default $host.desktop application/json application/jsonl application/x-ndjson application/geo+json;
xdg-mime default $host.desktop application/pdf;
xdg-mime default $host.desktop text/plain text/x-log"

run_round() {  # name, then commands
  local name=$1; shift
  hyperfine -N --style none --warmup 2 --runs "$runs" --export-json "$out/$name.json" "$@" \
    > /dev/null
  python3 - "$out/$name.json" "$out/$name.times" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
with open(sys.argv[2], "a") as f:
    for r in results:
        for t in r["times"]:
            f.write(f'{r["command"]}\t{t}\n')
PY
}

rm -f "$out"/*.times
for ((round = 1; round <= rounds; round++)); do
  run_round status \
    -n "typewarden status report" "$bin" \
    -n "16 x xdg-mime query default" "bash -c 'for t in $probes; do xdg-mime query default \$t; done'" \
    -n "16 x gio mime" "bash -c 'for t in $probes; do gio mime \$t; done'" \
    -n "1 x gio mime" "gio mime text/plain"
  run_round apply \
    -n "typewarden --apply (5 groups)" "$bin --apply md,csv,json,pdf,txt" \
    -n "5 x xdg-mime default" "bash -c '$apply_xdg'"
done

# A 50 MB list: the run reads it once and writes it once.
big=$desk/config/mimeapps.list
python3 - "$big" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("# a large list\n[Added Associations]\n")
    i = 0
    while f.tell() < 50 * 1024 * 1024:
        f.write(f"application/x-filler-{i}=org.gnome.Evince.desktop;\n"); i += 1
PY
cp "$big" "$out/big.orig"
hyperfine -N --style none --runs 3 --prepare "cp $out/big.orig $big" --export-json "$out/big.json" \
  -n "typewarden --apply md (50 MB list)" "$bin --apply md" \
  -n "1 x gio mime (50 MB list)" "gio mime text/markdown" > /dev/null
cp "$out/big.orig" "$big"
if command -v strace > /dev/null; then
  strace -f -e trace=openat,rename,renameat,renameat2 -o "$out/big.strace" "$bin" --apply md > /dev/null
  echo "== 50 MB list: openings of it $(grep -c "\"$big\", O_RDONLY" "$out/big.strace")," \
    "renames onto it $(grep -c "rename.*\"$big\")" "$out/big.strace")"
fi
rm -f "$big" "$out/big.orig"

python3 - "$out" <<'PY'
import json, statistics, sys, collections
out = sys.argv[1]
big = {r["command"]: statistics.median(r["times"]) for r in json.load(open(f"{out}/big.json"))["results"]}
ours, gio = big["typewarden --apply md (50 MB list)"], big["1 x gio mime (50 MB list)"]
print(f"== 50 MB list: typewarden --apply md {ours * 1000:.0f} ms, gio mime {gio * 1000:.0f} ms, ratio {ours / gio:.2f}")
for name, base in (("status", "typewarden status report"), ("apply", "typewarden --apply (5 groups)")):
    times = collections.defaultdict(list)
    for line in open(f"{out}/{name}.times"):
        command, t = line.rstrip("\n").split("\t")
        times[command].append(float(t))
    ours = statistics.median(times[base])
    print(f"== {name} (median of {len(times[base])} runs each)")
    for command, ts in times.items():
        m = statistics.median(ts)
        print(f"  {command:34s} {m * 1000:8.1f} ms   {m / ours:6.2f} x typewarden")
    if name == "status":
        one = statistics.median(times["1 x gio mime"])
        print(f"  status report / one gio mime text/plain call: {ours / one:.2f}")
PY
