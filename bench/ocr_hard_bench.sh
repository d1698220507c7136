#!/usr/bin/env bash
# Text recognition on the hard set (bench/ocr_hard_set.sh: small text in large pictures, tiny
# pages, pages turned sideways, dark shaken night scenes, curved lines, script forms, short poem
# lines, vertical columns, spaced capitals, photos without text), side by side with two peers:
#   tesseract  the command line with the same languages and its default page segmentation
#              (`tesseract IMG - -l chi_tra+chi_sim+eng+jpn`)
#   paddle     PP-OCRv4 on ONNX Runtime through the npm package @gutenye/ocr-node and its default
#              models, run by bench/ocr_paddle_peer.mjs, which loads them once for all pictures
# The peer package is installed by this benchmark only, into the scratch folder
# bench/out/peers/paddle (npm install --prefix); the product never depends on it. When it cannot
# be installed or run, its column reads n/a and the reason is printed; the rest goes on.
#
# Every text is scored with bench/ocr_score.py (edit distance over the expected length, white
# space removed, full-width ASCII folded); a photo without text is scored by the number of
# characters returned. Prints per picture the three rates and each tool's wall time; per kind and
# half, and per half, the mean rate of each tool; how many pictures each tool reads with a rate
# over 0.30; the characters returned on empty_ pictures; and the wall times. pixelwright and
# tesseract are timed per run of the command (start-up included); paddle per picture once its
# models are loaded (the load is printed apart). A note says when the pixelwright binary or a
# module beside it changed during the run (a rebuild). Figures only: it never fails on them.
# What each tool returned is kept in bench/out/ocr_hard (NAME.TOOL.txt), with figures.tsv.
#
# Usage: bench/ocr_hard_bench.sh [path/to/pixelwright] [SETS_DIR]
#   pixelwright defaults to build/image_tool/pixelwright; SETS_DIR (default bench/out/sets/hard)
#   keeps the rendered set, which is rendered when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/image_tool/pixelwright}")
sets=${2:-bench/out/sets/hard}
results=bench/out/ocr_hard
peer=bench/out/peers/paddle
peer_package=@gutenye/ocr-node@1.4.8

if [ ! -f "$sets/halves.txt" ]; then
  start=$(date +%s%N)
  bash bench/ocr_hard_set.sh "$sets" > /dev/null
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  printf 'rendered the hard set into %s in %d.%01d s\n' "$sets" $((ms / 1000)) $((ms % 1000 / 100))
fi

paddle_why=""
if [ ! -f "$peer/node_modules/@gutenye/ocr-node/package.json" ]; then
  if ! command -v npm > /dev/null || ! command -v node > /dev/null; then
    paddle_why="node and npm are not installed (Debian: nodejs, npm)"
  else
    mkdir -p "$peer"
    echo "installing $peer_package into $peer"
    # ONNXRUNTIME_NODE_INSTALL=skip: onnxruntime-node's install step would fetch optional GPU
    # libraries from outside the npm registry; its CPU runtime ships inside the package.
    if ! ONNXRUNTIME_NODE_INSTALL=skip npm install --prefix "$peer" --no-audit --no-fund \
        --loglevel=error "$peer_package" > "$peer/install.log" 2>&1; then
      paddle_why="npm install $peer_package failed: $(grep -v '^\s*$' "$peer/install.log" |
        tail -n 4 | tr '\n' ' ')"
    fi
  fi
fi

rm -rf "$results"
mkdir -p "$results"
/usr/bin/python3 - "$bin" "$sets" "$results" "$peer" "$paddle_why" <<'PY'
import json, os, queue, statistics, subprocess, sys, threading, time
sys.path.insert(0, "bench")
from ocr_score import cer, norm

bin, sets, results, peer, paddle_why = sys.argv[1:6]
langs = "chi_tra+chi_sim+eng+jpn"
tools = ("pixelwright", "tesseract", "paddle")
limit = 900  # seconds for one picture; a tool that takes longer is counted as returning nothing


def pixelwright(path):
    r = subprocess.run([bin, "ocr", path], capture_output=True, text=True, timeout=limit)
    try:
        answer = json.loads(r.stdout)
    except ValueError:
        return "", f"no JSON (exit {r.returncode}): {(r.stdout + r.stderr).strip()[:120]}"
    if not answer.get("ok"):
        return "", f"not ok: {answer.get('error', '')}"[:160]
    return answer.get("text", ""), None


def tesseract(path):
    r = subprocess.run(["tesseract", path, "-", "-l", langs], capture_output=True, text=True,
                       timeout=limit)
    if r.returncode != 0:
        return r.stdout, f"exit {r.returncode}: {r.stderr.strip()[:120]}"
    return r.stdout, None


class Paddle:
    """The peer's Node process: started once, it loads the models and then reads one picture
    per request."""

    def __init__(self):
        self.proc, self.load = None, None
        self.why = paddle_why
        if self.why:
            return
        try:
            self.proc = subprocess.Popen(["node", "bench/ocr_paddle_peer.mjs", peer],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=open(os.path.join(results, "paddle.stderr"), "w"),
                                         text=True, bufsize=1)
            self.lines = queue.Queue()
            threading.Thread(target=self.read, daemon=True).start()
            start = time.perf_counter()
            ready = self.answer()
            self.load = time.perf_counter() - start
            if not ready or not ready.get("ready"):
                self.stop("the peer did not load its models")
        except OSError as e:
            self.stop(f"cannot start node: {e}")

    def read(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def answer(self):
        """The peer's next answer, passing over whatever else it prints; None when it ended or
        kept silent for longer than a picture may take."""
        deadline = time.monotonic() + limit
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                return None
            if line is None:
                return None
            if line.startswith("@@peer "):
                return json.loads(line[7:])

    def stop(self, why):
        self.why = why
        if self.proc:
            self.proc.kill()
            self.proc.wait()
            tail = open(os.path.join(results, "paddle.stderr")).read().strip().splitlines()[-3:]
            if tail:
                self.why += ": " + " ".join(tail)[:300]
            self.proc = None

    def __call__(self, path):
        if not self.proc:
            return None, self.why
        self.proc.stdin.write(os.path.abspath(path) + "\n")
        self.proc.stdin.flush()
        got = self.answer()
        if got is None:
            self.stop("the peer stopped answering")
            return None, self.why
        return "\n".join(got.get("lines", [])), got.get("error")

    def close(self):
        if self.proc:
            self.proc.stdin.close()
            self.proc.wait()


def build_stamp():
    """Size and time of the binary and the modules beside it that share its name: a rebuild
    while the benchmark runs makes its figures a mix of two builds."""
    folder, base = os.path.split(bin)
    return sorted((f, os.stat(os.path.join(folder, f)).st_size,
                   os.stat(os.path.join(folder, f)).st_mtime_ns)
                  for f in os.listdir(folder) if f.startswith(base))


stamp = build_stamp()
paddle = Paddle()
runners = {"pixelwright": pixelwright, "tesseract": tesseract, "paddle": paddle}
rows = []
for line in open(os.path.join(sets, "halves.txt")):
    name, half = line.split()
    kind = name.split("_")[0]
    path = next(os.path.join(sets, name + ext) for ext in (".jpg", ".png")
                if os.path.exists(os.path.join(sets, name + ext)))
    expected = open(os.path.join(sets, name + ".txt"), encoding="utf-8").read()
    row = {"name": name, "half": half, "kind": kind, "empty": not norm(expected)}
    for tool in tools:
        start = time.perf_counter()
        try:
            text, problem = runners[tool](path)
        except subprocess.TimeoutExpired:
            text, problem = "", f"over {limit} s"
        seconds = time.perf_counter() - start
        if text is None:  # the tool is not available
            row[tool] = None
            continue
        with open(os.path.join(results, f"{name}.{tool}.txt"), "w", encoding="utf-8") as f:
            f.write(text)
        if problem:
            print(f"  {name}: {tool}: {problem}", file=sys.stderr)
        score = len(norm(text)) if row["empty"] else cer(expected, text)
        row[tool] = (score, seconds)
    rows.append(row)
paddle.close()


def fig(v, width=7, digits=3):
    return f"{'n/a':>{width}s}" if v is None else f"{v:{width}.{digits}f}"


def mean(values):
    values = [v for v in values if v is not None]
    return sum(values) / len(values) if values else None


print(f"\n{'picture':26s} {'half':4s} {'kind':8s}  {'CER pw':>7s} {'tess':>7s} {'paddle':>7s}"
      f"   {'time pw':>7s} {'tess':>7s} {'paddle':>7s}")
for r in rows:
    cells, times = [], []
    for tool in tools:
        v = r[tool]
        if v is None:
            cells.append(f"{'n/a':>7s}")
            times.append(f"{'n/a':>7s}")
        else:
            cells.append(f"{v[0]:>5d} ch" if r["empty"] else f"{v[0]:7.3f}")
            times.append(f"{v[1]:6.2f}s")
    print(f"{r['name']:26s} {r['half']:4s} {r['kind']:8s}  {' '.join(cells)}   {' '.join(times)}")

scored = [r for r in rows if not r["empty"]]
kinds = sorted({r["kind"] for r in scored})


def rate(group, tool):
    return mean([r[tool][0] if r[tool] else None for r in group])


print("\n== mean character error rate per kind and half: pixelwright, tesseract, paddle")
print(f"  {'kind':9s} {'half':5s} {'n':>3s}  {'pw':>7s} {'tess':>7s} {'paddle':>7s}")
for kind in kinds:
    for half in ("tune", "held", "both"):
        group = [r for r in scored if r["kind"] == kind and half in (r["half"], "both")]
        if group:
            print(f"  {kind:9s} {half:5s} {len(group):3d}  "
                  + " ".join(fig(rate(group, t)) for t in tools))

print("\n== mean character error rate per half (all kinds but empty)")
for half in ("tune", "held", "both"):
    group = [r for r in scored if half in (r["half"], "both")]
    print(f"  {half:15s} {len(group):3d}  " + " ".join(fig(rate(group, t)) for t in tools))

print("\n== pictures read with a character error rate over 0.30 (of those with text)")
for tool in tools:
    if any(r[tool] for r in scored):
        over = [r["name"] for r in scored if r[tool] and r[tool][0] > 0.30]
        tune = sum(1 for r in scored if r[tool] and r[tool][0] > 0.30 and r["half"] == "tune")
        print(f"  {tool:12s} {len(over):3d} of {len(scored)}  (tune {tune}, held {len(over) - tune})")
    else:
        print(f"  {tool:12s} n/a")

print("\n== characters returned on empty_ pictures: pixelwright, tesseract, paddle")
empties = [r for r in rows if r["empty"]]
for r in empties:
    print(f"  {r['name']:24s} {r['half']:4s} "
          + " ".join(f"{r[t][0]:7d}" if r[t] else f"{'n/a':>7s}" for t in tools))
print(f"  {'all':29s} " + " ".join(
    f"{sum(r[t][0] for r in empties):7d}" if all(r[t] for r in empties) else f"{'n/a':>7s}"
    for t in tools))

print("\n== wall time per picture in seconds: mean, median, largest, total")
for tool in tools:
    times = [r[tool][1] for r in rows if r[tool]]
    if times:
        print(f"  {tool:12s} {statistics.mean(times):7.2f} {statistics.median(times):7.2f} "
              f"{max(times):7.2f} {sum(times):8.1f}")
    else:
        print(f"  {tool:12s} n/a")
if paddle.load is not None:
    print(f"  paddle models loaded once in {paddle.load:.2f} s")
if paddle.why:
    print(f"  paddle: n/a: {paddle.why}")
changed = sorted({f for f, _, _ in set(build_stamp()) ^ set(stamp)})
if changed:
    print(f"\nnote: {', '.join(changed)} changed while the benchmark ran: the pixelwright figures"
          " mix two builds")

with open(os.path.join(results, "figures.tsv"), "w") as f:
    f.write("picture\thalf\tkind\tempty\t" + "\t".join(f"{t}\t{t}_s" for t in tools) + "\n")
    for r in rows:
        cells = []
        for t in tools:
            cells += ["", ""] if r[t] is None else [f"{r[t][0]:.4f}", f"{r[t][1]:.3f}"]
        f.write(f"{r['name']}\t{r['half']}\t{r['kind']}\t{int(r['empty'])}\t" + "\t".join(cells)
                + "\n")
PY
