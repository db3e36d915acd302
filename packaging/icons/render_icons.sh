#!/usr/bin/env bash
# Renders the application icon's PNG sizes from its SVG source into the hicolor layout.
# Run after changing the SVG and commit the results; needs rsvg-convert (librsvg2-bin).
# Usage: packaging/icons/render_icons.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
id=jp.quorin.Inbox
for size in 16 24 32 48 64 128 256; do
  out="$here/hicolor/${size}x${size}/apps"
  mkdir -p "$out"
  rsvg-convert -w "$size" -h "$size" "$here/$id.svg" -o "$out/$id.png"
done

# The Windows icon (program file, installer): the same PNGs in one .ico, which holds PNG images
# as they are.
python3 - "$here" "$id" <<'PY'
import struct, sys
here, name = sys.argv[1], sys.argv[2]
sizes = [16, 24, 32, 48, 64, 128, 256]
images = [open(f"{here}/hicolor/{s}x{s}/apps/{name}.png", "rb").read() for s in sizes]
out = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for s, data in zip(sizes, images):
    out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open(f"{here}/{name}.ico", "wb").write(out + b"".join(images))
PY
