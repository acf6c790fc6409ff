#!/usr/bin/env bash
# Draws the application icon (a black "V" on a transparent ground) at every size the
# configuration names. Run by hand when the picture changes; the results are committed.
# Needs ImageMagick and python3.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

draw() {  # SIZE FILE
  local s=$1 f=$2
  # Coordinates on a 32-unit grid, scaled to the size.
  convert -size "${s}x${s}" xc:none -fill black -stroke none \
    -draw "scale $(echo "$s / 32" | bc -l),$(echo "$s / 32" | bc -l) \
           polygon 3,5 10,5 16,20 22,5 29,5 19,28 13,28" \
    -draw "scale $(echo "$s / 32" | bc -l),$(echo "$s / 32" | bc -l) circle 16,4.5 16,2" \
    -define png:color-type=6 -strip "PNG32:$f"
}

draw 32 32x32.png
draw 128 128x128.png
draw 256 128x128@2x.png
draw 16 .16.png
draw 48 .48.png
convert .16.png 32x32.png .48.png 128x128@2x.png icon.ico
rm -f .16.png .48.png

# ICNS: a header, then one PNG-backed record per size (ic07 128 px, ic08 256 px).
python3 - <<'PY'
import struct
parts = []
for kind, name in ((b"ic07", "128x128.png"), (b"ic08", "128x128@2x.png")):
    data = open(name, "rb").read()
    parts.append(kind + struct.pack(">I", len(data) + 8) + data)
body = b"".join(parts)
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
