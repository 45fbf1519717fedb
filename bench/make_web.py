#!/usr/bin/env python3
"""Writes the benchmark's web folder, shaped like a real web-client build: 184 files, 146 of them
scripts (so the page's policy carries 146 script hashes), about 17 MB with a 4 MB font.

The files the benchmark requests have fixed names: index.html, main-BENCH64K.js (64 KiB) and
assets/fonts/Bench-Variable.ttf (4 MB). Scripts, styles and translations are text that compresses
like code does; fonts, pictures and sounds are mostly incompressible, as they are in a build.
The same bytes come out on every run."""
import json
import os
import random
import shutil
import sys

folder = sys.argv[1]
rng = random.Random(43817)
WORDS = ["const", "let", "function", "return", "signal", "effect", "computed", "channel", "message",
         "=>", "(", ")", "{", "}", ";", "this", "await", "async", "import", "export", "undefined",
         "null", "if", "else", "for", "of", "new", "class", "extends", "super", "ngOnInit"]


def write(name, data):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def code(size):
    """Text of exactly `size` bytes made of code-like lines."""
    lines, length = [], 0
    while length < size:
        line = " ".join(rng.choices(WORDS, k=12)) + f" /* {rng.getrandbits(32):08x} */\n"
        lines.append(line)
        length += len(line)
    return "".join(lines)[:size]


def binary(size, compressible=0.1):
    """Bytes of `size` that brotli shrinks by about `compressible` of their size."""
    table = rng.randbytes(4096)
    out = bytearray()
    while len(out) < size:
        out += table[: rng.randrange(512, 4096)] if rng.random() < compressible else rng.randbytes(2048)
    return bytes(out[:size])


def tag():
    return f"{rng.getrandbits(32):08X}"


def chunk_size():
    """Sizes spread like a code-split build's chunks: mostly a few KiB, a few of hundreds."""
    return int(min(max(rng.lognormvariate(10.3, 1.2), 400), 600_000))


shutil.rmtree(folder, ignore_errors=True)

# 146 scripts: the entry, the polyfills and 144 lazily loaded chunks.
write("main-BENCH64K.js", code(64 * 1024))
polyfills = f"polyfills-{tag()}.js"
write(polyfills, code(36_000))
for _ in range(144):
    write(f"chunk-{tag()}.js", code(chunk_size()))

# 38 other files.
write("index.html", f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Duskhaven</title><base href="/">
<meta name="viewport" content="width=device-width, initial-scale=1">
<script>document.documentElement.dataset.theme = localStorage.getItem('theme') || 'dusk';</script>
<link rel="icon" type="image/x-icon" href="favicon.ico"><link rel="manifest" href="manifest.webmanifest">
<link rel="stylesheet" href="styles-BENCH.css"></head>
<body><app-root></app-root><script src="{polyfills}" type="module"></script>
<script src="main-BENCH64K.js" type="module"></script></body></html>
""")
write("styles-BENCH.css", code(260_000).replace(";", "; color: var(--dusk);"))
write("favicon.ico", binary(15_086))
write("manifest.webmanifest", '{"name": "Duskhaven", "display": "standalone", "icons": []}\n')
write("3rdpartylicenses.txt", code(90_000))
# A variable font mixes incompressible outlines with repeated tables: about 60 % after brotli.
write("assets/fonts/Bench-Variable.ttf", b"\x00\x01\x00\x00\x00\x10\x00\x80" + binary(4 * 1024 * 1024 - 8, 0.45))
for i in range(5):
    write(f"assets/fonts/bench-{i}.woff2", binary(rng.randrange(40_000, 180_000), 0.0))
for i in range(16):
    strings = {f"key.{rng.getrandbits(40):010x}": code(rng.randrange(20, 120)).strip()
               for _ in range(rng.randrange(300, 900))}
    write(f"assets/i18n/lang-{i:02d}.json", json.dumps(strings, indent=2) + "\n")
for i in range(5):
    write(f"assets/images/icon-{i}.svg", f'<svg xmlns="http://www.w3.org/2000/svg"><path d="{code(6_000)}"/></svg>\n')
for i in range(3):
    write(f"assets/images/splash-{i}.png", b"\x89PNG\r\n\x1a\n" + binary(rng.randrange(60_000, 300_000), 0.05))
for i in range(3):
    write(f"assets/sounds/ping-{i}.mp3", b"ID3\x04" + binary(rng.randrange(50_000, 250_000), 0.0))
