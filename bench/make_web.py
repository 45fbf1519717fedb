#!/usr/bin/env python3
"""Writes the benchmark's web folder: a page, a 64 KiB script and a 4 MB font-like file.

The font mixes incompressible bytes with repeated tables, so it compresses about as well as a
real variable font (roughly 60 % of its size with brotli)."""
import os
import random
import sys

folder = sys.argv[1]
os.makedirs(os.path.join(folder, "assets", "fonts"), exist_ok=True)
rng = random.Random(43817)

page = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Duskhaven</title>
<script>document.documentElement.dataset.theme = localStorage.getItem('theme') || 'dusk';</script>
<link rel="icon" href="favicon.ico"></head>
<body><main>Benchmark page</main><script src="main-BENCH64K.js" type="module"></script></body></html>
"""
with open(os.path.join(folder, "index.html"), "w") as f:
    f.write(page)

words = ["const", "let", "function", "return", "signal", "effect", "computed", "channel", "message",
         "=>", "(", ")", "{", "}", ";", "this", "await", "async", "import", "export"]
script = []
size = 0
while size < 64 * 1024:
    line = " ".join(rng.choice(words) for _ in range(12)) + f" /* {rng.getrandbits(32):08x} */\n"
    script.append(line)
    size += len(line)
with open(os.path.join(folder, "main-BENCH64K.js"), "w") as f:
    f.write("".join(script)[: 64 * 1024])

font = bytearray(b"\x00\x01\x00\x00\x00\x10\x00\x80")
table = bytes(rng.getrandbits(8) for _ in range(4096))
while len(font) < 4 * 1024 * 1024:
    font += rng.randbytes(2048) if rng.random() < 0.55 else table[: rng.randrange(512, 4096)]
with open(os.path.join(folder, "assets", "fonts", "Bench-Variable.ttf"), "wb") as f:
    f.write(font[: 4 * 1024 * 1024])
