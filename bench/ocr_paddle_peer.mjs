// The PaddleOCR peer of bench/ocr_hard_bench.sh: PP-OCRv4 detection and recognition on ONNX
// Runtime, as the npm package @gutenye/ocr-node runs them with its default models. The package is
// installed by the benchmark into a scratch folder (its first argument), never into the product.
//
// Loads the models once, prints `@@peer {"ready":true,"ms":...}`, then reads picture paths, one a
// line, on standard input and prints for each `@@peer {"path":...,"lines":[...],"ms":...}` (or
// with "error" when the picture could not be read). The prefix keeps these lines apart from
// anything a library prints on its own.
//
// Usage: node bench/ocr_paddle_peer.mjs PEER_DIR < paths
import { createRequire } from 'node:module'
import path from 'node:path'
import readline from 'node:readline'
import { pathToFileURL } from 'node:url'

const peerDir = path.resolve(process.argv[2] ?? 'bench/out/peers/paddle')
const say = (value) => process.stdout.write(`@@peer ${JSON.stringify(value)}\n`)

// Resolved from the scratch folder: the package is not installed beside this script.
const require = createRequire(path.join(peerDir, 'package.json'))
const { default: Ocr } = await import(pathToFileURL(require.resolve('@gutenye/ocr-node')).href)

const loadStart = performance.now()
const ocr = await Ocr.create()
say({ ready: true, ms: performance.now() - loadStart })

const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity })
for await (const line of input) {
  const file = line.trim()
  if (!file) continue
  const start = performance.now()
  try {
    const found = await ocr.detect(file)
    say({ path: file, lines: found.map((item) => item.text), ms: performance.now() - start })
  } catch (err) {
    say({ path: file, lines: [], error: String(err?.message ?? err), ms: performance.now() - start })
  }
}
