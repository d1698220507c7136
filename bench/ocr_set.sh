#!/usr/bin/env bash
# Renders the varied text-recognition set into a folder: for every picture NAME.png the text drawn
# on it, line by line in reading order, in NAME.txt. Fonts are Debian's CJK families in several
# styles (Ming/Mincho, Hei/Gothic, Kai, Noto and others), sizes from 11 to 72 px, grey and coloured
# text on tints, light and dark themes, a page laid out by headless Chromium, a soft, noisy scan,
# and Traditional and Simplified lines in turn in five faces and three sizes.
#
# Usage: bench/ocr_set.sh OUT_DIR
set -euo pipefail
out=$(realpath -m "$1")
mkdir -p "$out"
magick=/usr/bin/convert
ukai=/usr/share/fonts/truetype/arphic/ukai.ttc
uming=/usr/share/fonts/truetype/arphic/uming.ttc
mincho=/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf
gothic=/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf
wqy=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
tc=Noto-Sans-CJK-TC sc=Noto-Sans-CJK-SC jp=Noto-Sans-CJK-JP
serif_sc=Noto-Serif-CJK-SC

# lines FILE: the drawn text, one line each (reading order)
lines() { cat > "$out/$1.txt"; }

# A Japanese paragraph in a Mincho (serif) face.
lines mincho_ja <<'T'
日本の春は桜の季節として知られています。
多くの人が公園や川沿いに集まり、花見を楽しみます。
夜になると提灯が灯され、雰囲気が一変します。
桜の開花予想は毎年ニュースで大きく報道されます。
T
mapfile -t l < "$out/mincho_ja.txt"
"$magick" -size 1000x300 xc:white -font "$mincho" -pointsize 28 -fill black \
  -annotate +40+60 "${l[0]}" -annotate +40+120 "${l[1]}" -annotate +40+180 "${l[2]}" \
  -annotate +40+240 "${l[3]}" "$out/mincho_ja.png"

# Traditional Chinese in a Kai (brush) face: a larger centred two-line title, brown body text on
# beige and a coloured note on a tinted band.
lines kai_tc <<'T'
春天的故事
臺北市立圖書館
圖書館每週一休館，其他日子開放到晚上九點。
借閱的書籍請在兩週內歸還，逾期將暫停借書權利。
詳細資訊請洽服務臺或撥打電話詢問。
T
mapfile -t l < "$out/kai_tc.txt"
"$magick" -size 1000x420 xc:'#f3e9d2' -fill '#dbe9f4' -draw 'rectangle 0,330 999,400' \
  -font "$ukai" -fill '#7a1f1f' -pointsize 48 -gravity north -annotate +0+30 "${l[0]}" \
  -pointsize 36 -annotate +0+100 "${l[1]}" -gravity northwest \
  -fill '#5a3e1b' -pointsize 26 -annotate +40+190 "${l[2]}" -annotate +40+240 "${l[3]}" \
  -fill '#1a5fb4' -annotate +40+345 "${l[4]}" "$out/kai_tc.png"

# Traditional Chinese in a Ming face at a small size, with full-width punctuation.
lines ming_tc <<'T'
通知：請在下午五點前檢查未解決的問題。
會議記錄已經上傳到共用資料夾，請大家確認。
如果有任何疑問，歡迎隨時與我聯絡。
T
mapfile -t l < "$out/ming_tc.txt"
"$magick" -size 640x120 xc:white -font "$uming" -pointsize 15 -fill '#222222' \
  -annotate +16+30 "${l[0]}" -annotate +16+62 "${l[1]}" -annotate +16+94 "${l[2]}" \
  "$out/ming_tc.png"

# Sizes from 72 down to 11 px in one picture, Simplified Chinese and English in a non-Noto sans.
lines sizes <<'T'
标题七十二
四十八号字体测试
Thirty-two pixels of English text
二十号：这是一段正文内容，用来测试。
Fourteen pixel caption under a picture
十一号的小字也应该被识别出来
T
mapfile -t l < "$out/sizes.txt"
"$magick" -size 1000x400 xc:white -font "$wqy" -fill black \
  -pointsize 72 -annotate +30+85 "${l[0]}" -pointsize 48 -annotate +30+160 "${l[1]}" \
  -pointsize 32 -annotate +30+220 "${l[2]}" -pointsize 20 -annotate +30+270 "${l[3]}" \
  -pointsize 14 -annotate +30+310 "${l[4]}" -pointsize 11 -annotate +30+345 "${l[5]}" \
  "$out/sizes.png"

# Grey and coloured text on tints in a non-Noto sans (Simplified Chinese).
lines tints_sc <<'T'
今天的天气预报显示下午会有雷阵雨。
请大家出门记得带伞，注意安全。
本通知由物业管理处发布
更新时间：二零二四年五月
T
mapfile -t l < "$out/tints_sc.txt"
"$magick" -size 900x300 xc:'#eef4ea' -fill '#fdf0e1' -draw 'rectangle 0,170 899,299' \
  -font "$wqy" -pointsize 24 -fill '#2e7d32' -annotate +30+50 "${l[0]}" \
  -fill '#8a8a8a' -annotate +30+100 "${l[1]}" -fill '#b45f06' -pointsize 20 \
  -annotate +30+215 "${l[2]}" -fill '#9e9e9e' -pointsize 16 -annotate +30+260 "${l[3]}" \
  "$out/tints_sc.png"

# A dark theme: Japanese and English in a Gothic face, light and grey text on near-black.
lines dark_ja <<'T'
設定
アカウント情報を編集する
通知をオフにすると、新しいメッセージが届きません。
Changes are saved automatically.
バージョン 3.2.1
T
mapfile -t l < "$out/dark_ja.txt"
"$magick" -size 900x300 xc:'#1e1e1e' -font "$gothic" -fill '#ffffff' -pointsize 30 \
  -annotate +30+50 "${l[0]}" -fill '#d4d4d4' -pointsize 20 -annotate +30+110 "${l[1]}" \
  -annotate +30+150 "${l[2]}" -fill '#9a9a9a' -pointsize 18 -annotate +30+200 "${l[3]}" \
  -fill '#6e6e6e' -pointsize 14 -annotate +30+260 "${l[4]}" "$out/dark_ja.png"

# A 1920 x 1080 chat window in non-Noto faces, with white text on a coloured button.
lines chat <<'T'
收件匣
已加星號
專案討論
團隊聊天：產品設計
Alice: Can we ship the new build on Friday?
小明：可以，我們今天下午把測試做完。
Bob: 请把最新的设计稿发到群里。
Yuki: 了解しました。資料を確認します。
Carol: The meeting moved to 3:30 PM, room 204.
最后更新于五分钟前
下载
T
mapfile -t l < "$out/chat.txt"
"$magick" -size 1920x1080 xc:'#f5f6f8' -fill '#202225' -draw 'rectangle 0,0 259,1079' \
  -fill white -draw 'rectangle 260,0 1919,47' \
  -font "$uming" -pointsize 16 -fill '#e3e5e8' -annotate +24+80 "${l[0]}" \
  -annotate +24+116 "${l[1]}" -annotate +24+152 "${l[2]}" \
  -pointsize 18 -fill '#111827' -annotate +290+32 "${l[3]}" \
  -pointsize 15 -fill '#1f2937' -font "$wqy" -annotate +300+110 "${l[4]}" \
  -font "$uming" -annotate +300+150 "${l[5]}" -font "$wqy" -annotate +300+190 "${l[6]}" \
  -font "$gothic" -annotate +300+230 "${l[7]}" -font "$wqy" -annotate +300+270 "${l[8]}" \
  -fill '#6b7280' -pointsize 13 -annotate +300+1040 "${l[9]}" \
  -fill '#2563eb' -draw 'roundrectangle 1770,1010 1880,1050 6,6' \
  -fill white -pointsize 16 -annotate +1800+1036 "${l[10]}" "$out/chat.png"

# A soft, slightly turned, noisy scan of a printed page in a serif face.
lines scan <<'T'
季度报告
本季度服务处理的请求数量创下新高。
平均响应时间下降了百分之二十。
The service handled more requests than ever.
今四半期は応答時間も短くなりました。
T
mapfile -t l < "$out/scan.txt"
"$magick" -size 1000x420 xc:'#f3efe6' -fill '#222222' -font "$serif_sc" \
  -pointsize 40 -annotate +60+70 "${l[0]}" -pointsize 26 -annotate +60+140 "${l[1]}" \
  -annotate +60+200 "${l[2]}" -font "$uming" -annotate +60+260 "${l[3]}" \
  -font "$mincho" -annotate +60+320 "${l[4]}" \
  \( -size 1000x420 radial-gradient:white-'#b8b4ac' \) -compose multiply -composite \
  -background '#f3efe6' -rotate 0.5 -gravity center -extent 1000x420 \
  -blur 0x1.1 -attenuate 0.4 +noise Gaussian "$out/scan.png"

# A page laid out by a real browser: the four languages, grey secondary text and a footer.
lines browser <<'T'
產品更新公告
我們很高興宣布新版本已經正式發布。
新版本支持离线模式和更快的同步速度。
新しいバージョンではダークモードに対応しました。
The new release also fixes several issues reported by users.
Thank you for your feedback and continued support.
發布日期：二〇二四年三月十五日
© 2024 Example Software. All rights reserved.
T
mapfile -t l < "$out/browser.txt"
cat > "$out/browser.html" <<HTML
<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 40px; font-size: 18px; color: #222; background: #fff; }
h1 { font-size: 32px; } .muted { color: #888; font-size: 15px; }
footer { margin-top: 40px; padding-top: 12px; border-top: 1px solid #ddd; color: #999; font-size: 13px; }
</style></head><body>
<h1 lang="zh-Hant">${l[0]}</h1>
<p lang="zh-Hant">${l[1]}</p>
<p lang="zh-Hans">${l[2]}</p>
<p lang="ja">${l[3]}</p>
<p lang="en">${l[4]}<br>${l[5]}</p>
<p class="muted" lang="zh-Hant">${l[6]}</p>
<footer lang="en">${l[7]}</footer>
</body></html>
HTML
profile=$(mktemp -d)
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$profile" --hide-scrollbars --window-size=1000,600 \
  --screenshot="$out/browser.png" "file://$out/browser.html" > /dev/null 2>&1
rm -rf "$profile"

# Traditional and Simplified lines in turn, in five faces at 13, 18 and 28 px: every line must
# come back in the script it is written in.
trad=("請在下午五點前檢查未解決的問題。" "開會時間改到星期三上午十點。")
simp=("这个软体会自动备份您的档案。" "图书馆里有很多关于历史的书。")
for faces in Noto-Sans-CJK-TC:Noto-Sans-CJK-SC Noto-Serif-CJK-TC:Noto-Serif-CJK-SC \
  AR-PL-UMing-TW:AR-PL-UMing-CN AR-PL-UKai-TW:AR-PL-UKai-CN \
  WenQuanYi-Micro-Hei:WenQuanYi-Micro-Hei; do
  tface=${faces%%:*} sface=${faces##*:}
  for size in 13 18 28; do
    name="scripts_${tface}_$size"
    printf '%s\n' "${trad[0]}" "${simp[0]}" "${trad[1]}" "${simp[1]}" | lines "$name"
    "$magick" -size $((size * 18))x$((size * 10)) xc:white -fill black -pointsize $size \
      -font "$tface" -annotate +$size+$((size * 2)) "${trad[0]}" \
      -font "$sface" -annotate +$size+$((size * 4)) "${simp[0]}" \
      -font "$tface" -annotate +$size+$((size * 6)) "${trad[1]}" \
      -font "$sface" -annotate +$size+$((size * 8)) "${simp[1]}" "$out/$name.png"
  done
done
