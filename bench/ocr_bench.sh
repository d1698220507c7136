#!/usr/bin/env bash
# Text recognition against the tesseract command line with the same languages
# (`tesseract img - -l chi_tra+chi_sim+eng+jpn`) on the varied set that bench/ocr_set.sh renders:
# per picture the character error rate and wall time of each (one run each), the mean and worst
# rate; on the 1920 x 1080 chat screenshot, medians of ROUNDS rounds taken in turn with hyperfine;
# and the split of one ocr run into start-up, decoding, line finding, model load and recognition
# (bench/ocr_stages.cpp, built here). Never fails on a time.
#
# The error rate (bench/ocr_score.py) counts code points (edit distance over the expected length)
# with white space removed and full-width ASCII forms folded, so "：" and ":" are one mark; a line
# not returned counts fully.
#
# Usage: bench/ocr_bench.sh [path/to/pixelwright]   (ROUNDS, RUNS override the counts)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/image_tool/pixelwright}")
build=$(dirname "$(dirname "$bin")")
rounds=${ROUNDS:-3}
runs=${RUNS:-3}
out=bench/out/ocr
langs=chi_tra+chi_sim+eng+jpn
rm -rf "$out"
mkdir -p "$out"
bash bench/ocr_set.sh "$out/set" > /dev/null 2>&1

# --- accuracy and time per picture ---
python3 - "$bin" "$out/set" "$langs" <<'PY'
import glob, json, os, subprocess, sys, time
sys.path.insert(0, "bench")
from ocr_score import cer
bin, folder, langs = sys.argv[1:4]
def timed(argv):
    start = time.perf_counter()
    r = subprocess.run(argv, capture_output=True, text=True)
    return r.stdout, time.perf_counter() - start
print(f"{'picture':34s} {'CER ours':>8s} {'CLI':>6s}   {'ours s':>6s} {'CLI s':>6s}")
ours_all, cli_all = [], []
for png in sorted(glob.glob(folder + "/*.png")):
    name = os.path.basename(png)[:-4]
    expected = open(png[:-4] + ".txt", encoding="utf-8").read()
    stdout, t_ours = timed([bin, "ocr", png])
    try:
        ours_text = json.loads(stdout)["text"]
    except (ValueError, KeyError):
        ours_text = ""
    cli_text, t_cli = timed(["tesseract", png, "-", "-l", langs])
    o, c = cer(expected, ours_text), cer(expected, cli_text)
    ours_all.append(o)
    cli_all.append(c)
    print(f"{name:34s} {o:8.3f} {c:6.3f}   {t_ours:6.2f} {t_cli:6.2f}")
    with open(png[:-4] + ".ours.txt", "w", encoding="utf-8") as f:
        f.write(ours_text)
n = len(ours_all)
print(f"{'mean':34s} {sum(ours_all) / n:8.3f} {sum(cli_all) / n:6.3f}")
print(f"{'worst':34s} {max(ours_all):8.3f} {max(cli_all):6.3f}")
print(f"pictures where ours is worse than the CLI: "
      f"{sum(1 for o, c in zip(ours_all, cli_all) if o > c + 1e-9)} of {n}")
PY

# --- time on the 1920 x 1080 chat screenshot ---
chat="$out/set/chat.png"
for ((round = 1; round <= rounds; round++)); do
  ours=(-n "pixelwright ocr" "$bin ocr $chat")
  cli=(-n "tesseract CLI" "tesseract $chat - -l $langs")
  if ((round % 2)); then pair=("${ours[@]}" "${cli[@]}"); else pair=("${cli[@]}" "${ours[@]}"); fi
  hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$out/chat.$round.json" \
    "${pair[@]}" > /dev/null
done
python3 - "$out" "$rounds" <<'PY'
import collections, json, statistics, sys
out, rounds = sys.argv[1], int(sys.argv[2])
times = collections.defaultdict(list)
for r in range(1, rounds + 1):
    for result in json.load(open(f"{out}/chat.{r}.json"))["results"]:
        times[result["command"]] += result["times"]
ours, cli = (statistics.median(times[k]) for k in ("pixelwright ocr", "tesseract CLI"))
print(f"== chat 1920x1080, medians of {len(times['pixelwright ocr'])} runs each")
print(f"  pixelwright ocr {ours * 1000:7.0f} ms")
print(f"  tesseract CLI   {cli * 1000:7.0f} ms   ratio ours/CLI {ours / cli:.2f}")
PY

# --- where the time of one run goes ---
cmake --build "$build" --target ocr_stages > /dev/null
magick=/usr/bin/convert
"$magick" -size 400x80 xc:white -font Noto-Sans-CJK-TC -pointsize 20 -annotate +10+30 '設定' \
  -font Noto-Sans-CJK-SC -annotate +10+65 'Settings' "$out/warm_up.png"
startup=$(hyperfine -N -i --style none --runs 20 --export-json "$out/startup.json" "$bin ocr" \
  > /dev/null && python3 -c "import json; print(round(json.load(open('$out/startup.json'))['results'][0]['median'] * 1000))")
echo "== split of ocr on the chat screenshot"
echo "  start-up ${startup} ms; $("$build/tools/ocr_stages" "$chat" "$out/warm_up.png")"
