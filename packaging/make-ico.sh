#!/usr/bin/env bash
# Makes packaging/varscope.ico, the Windows program's icon, from varscope.svg:
# each size rendered from the drawing itself (a scaled-down 256 px picture
# blurs the thin lines at 16 and 24 px). The .ico is committed; run this after
# changing the drawing. Needs rsvg-convert (librsvg2-bin) and ImageMagick.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The sizes Windows asks for: the shell at 100-250 % scaling, and 256 for
# large icon views (stored as PNG by ImageMagick).
pngs=()
for s in 16 20 24 32 40 48 64 256; do
  rsvg-convert -w "$s" -h "$s" "$here/varscope.svg" -o "$tmp/$s.png"
  pngs+=("$tmp/$s.png")
done
convert "${pngs[@]}" "$here/varscope.ico"
identify "$here/varscope.ico"
