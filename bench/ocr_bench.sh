#!/usr/bin/env bash
# Times `pixelwright ocr` against the tesseract command line with the same languages
# (`tesseract img.png - -l chi_tra+chi_sim+eng+jpn`) on two pictures rendered here: a 1920 x 1080
# chat window with small text in four languages, and a scanned-style document page. Commands
# alternate in rounds; the figures are medians over all rounds. Also reports both character error
# rates and how ocr's time splits into start-up, model load and recognition. Never fails on a time.
#
# Usage: bench/ocr_bench.sh [path/to/pixelwright]   (ROUNDS, RUNS override the counts)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/image_tool/pixelwright}")
rounds=${ROUNDS:-3}
runs=${RUNS:-3}
out=bench/out/ocr
mkdir -p "$out"
rm -f "$out"/*.times
magick=/usr/bin/convert
langs=chi_tra+chi_sim+eng+jpn

# --- pictures and the text drawn on them (reading order) ---
tc=Noto-Sans-CJK-TC sc=Noto-Sans-CJK-SC jp=Noto-Sans-CJK-JP
"$magick" -size 1920x1080 xc:'#f5f6f8' -fill '#202225' -draw 'rectangle 0,0 259,1079' \
  -fill white -draw 'rectangle 260,0 1919,47' \
  -font $tc -pointsize 14 -fill '#e3e5e8' -annotate +24+80 'Inbox' -annotate +24+116 'Starred' \
  -annotate +24+152 '設定' -annotate +24+188 '專案討論' \
  -pointsize 16 -fill '#111827' -annotate +290+30 'Team chat: 產品設計' \
  -pointsize 13 -fill '#1f2937' \
  -font $sc -annotate +300+110 'Alice: Can we ship the new build on Friday?' \
  -font $tc -annotate +300+150 '小明：可以，我們今天下午把測試做完。' \
  -font $sc -annotate +300+190 'Bob: 请把最新的设计稿发到群里。' \
  -font $jp -annotate +300+230 'Yuki: 了解しました。資料を確認します。' \
  -font $sc -annotate +300+270 'Carol: The meeting moved to 3:30 PM, room 204.' \
  -fill '#6b7280' -pointsize 12 -annotate +300+1040 'Last updated 5 minutes ago' \
  -fill '#2563eb' -draw 'roundrectangle 1780,1010 1880,1050 6,6' \
  -fill white -pointsize 14 -annotate +1812+1035 'Send' "$out/chat.png"
cat > "$out/chat.txt" <<'TXT'
Inbox
Starred
設定
專案討論
Team chat: 產品設計
Alice: Can we ship the new build on Friday?
小明：可以，我們今天下午把測試做完。
Bob: 请把最新的设计稿发到群里。
Yuki: 了解しました。資料を確認します。
Carol: The meeting moved to 3:30 PM, room 204.
Last updated 5 minutes ago
Send
TXT

cat > "$out/page.txt" <<'TXT'
Quarterly report on the document service
The service handled more requests this quarter than in any quarter
before, while the median response time fell by a fifth.
本季度服务处理的请求数量创下新高，平均响应时间下降了百分之二十。
本季服務處理的請求數量創下新高，平均回應時間下降了百分之二十。
今四半期はリクエスト数が過去最高となり、応答時間も短くなりました。
Next quarter we plan to add support for scanned forms and tables.
TXT
mapfile -t page_lines < "$out/page.txt"
page_fonts=("$sc" "$sc" "$sc" "$sc" "$tc" "$jp" "$sc")
draw=()
y=140
for i in "${!page_lines[@]}"; do
  size=30
  [[ $i == 0 ]] && size=44
  draw+=(-font "${page_fonts[$i]}" -pointsize $size -annotate "+110+$y" "${page_lines[$i]}")
  y=$((y + (i == 0 ? 110 : 62)))
done
# Printed on off-white paper, scanned slightly skewed, soft and noisy, with uneven lighting.
"$magick" -size 1240x1754 xc:'#f3efe6' -fill '#222222' "${draw[@]}" \
  \( -size 1240x1754 radial-gradient:white-'#b8b4ac' \) -compose multiply -composite \
  -background '#f3efe6' -rotate 0.6 -gravity center -extent 1240x1754 \
  -blur 0x0.7 -attenuate 0.4 +noise Gaussian -colorspace gray "$out/page.png"
"$magick" -size 64x64 xc:white "$out/blank.png"

# --- accuracy ---
cer() {  # expected-file actual-file
  python3 - "$1" "$2" <<'PY'
import sys
def norm(s):
    out = []
    for c in s:
        o = ord(c)
        if 0xFF01 <= o <= 0xFF5E: c = chr(o - 0xFEE0)
        if c.isspace(): continue
        out.append(c)
    return out
a, b = (norm(open(p, encoding="utf-8").read()) for p in sys.argv[1:3])
row = list(range(len(b) + 1))
for i in range(1, len(a) + 1):
    diag, row[0] = row[0], i
    for j in range(1, len(b) + 1):
        diag, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1]))
print(f"{100 * row[len(b)] / len(a):.1f}")
PY
}
for img in chat page; do
  "$bin" ocr "$out/$img.png" | python3 -c 'import json,sys; print(json.load(sys.stdin)["text"])' \
    > "$out/$img.ours.txt"
  tesseract "$out/$img.png" - -l $langs 2> /dev/null > "$out/$img.cli.txt"
done

# --- time ---
run_round() {  # name, then commands
  local name=$1; shift
  hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$out/$name.json" "$@" \
    > /dev/null
  python3 - "$out/$name.json" "$out/$name.times" <<'PY'
import json, sys
with open(sys.argv[2], "a") as f:
    for r in json.load(open(sys.argv[1]))["results"]:
        for t in r["times"]:
            f.write(f'{r["command"]}\t{t}\n')
PY
}
for ((round = 1; round <= rounds; round++)); do
  for img in chat page; do
    ours=(-n "pixelwright ocr" "$bin ocr $out/$img.png")
    cli=(-n "tesseract CLI" "tesseract $out/$img.png - -l $langs")
    if ((round % 2)); then run_round $img "${ours[@]}" "${cli[@]}"; else run_round $img "${cli[@]}" "${ours[@]}"; fi
  done
  run_round split -i -n "start-up" "$bin ocr" -n "start-up + model load" "$bin ocr $out/blank.png"
done

python3 - "$out" <<'PY'
import collections, statistics, subprocess, sys
out = sys.argv[1]
def medians(name):
    times = collections.defaultdict(list)
    for line in open(f"{out}/{name}.times"):
        command, t = line.rstrip("\n").split("\t")
        times[command].append(float(t))
    return {c: statistics.median(ts) for c, ts in times.items()}, len(next(iter(times.values())))
for img in ("chat", "page"):
    m, n = medians(img)
    ours, cli = m["pixelwright ocr"], m["tesseract CLI"]
    print(f"== {img} (median of {n} runs each)")
    print(f"  pixelwright ocr   {ours * 1000:8.0f} ms")
    print(f"  tesseract CLI     {cli * 1000:8.0f} ms   ratio ours/CLI {ours / cli:.2f}")
split, _ = medians("split")
start, load = split["start-up"], split["start-up + model load"]
print("== time split of pixelwright ocr (medians)")
print(f"  start-up          {start * 1000:8.0f} ms")
print(f"  model load        {(load - start) * 1000:8.0f} ms   (64 x 64 blank image)")
for img in ("chat", "page"):
    m, _ = medians(img)
    print(f"  recognition {img:5s} {(m['pixelwright ocr'] - load) * 1000:8.0f} ms")
PY
for img in chat page; do
  echo "== $img CER: pixelwright $(cer "$out/$img.txt" "$out/$img.ours.txt") %," \
    "tesseract CLI $(cer "$out/$img.txt" "$out/$img.cli.txt") %"
done
