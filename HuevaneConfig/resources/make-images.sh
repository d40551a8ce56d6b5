#!/usr/bin/env bash
# Draws the window's icons and logo with ImageMagick. The PNGs and Huevane.icns are kept in
# the repository; run this only to change them. Each image is drawn at four times its size
# and scaled down, which gives smooth edges.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p gfx
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ink='#2b2f36'
strip() { convert "$1" -strip -define png:exclude-chunks=date,time "PNG32:$1"; }

# Circular arrow: a ring with a gap at the top, cut out of a full circle, and an arrow head at
# the gap's right end pointing into the gap.
convert -size 128x128 xc:none -fill none -stroke "$ink" -strokewidth 14 -draw "circle 64,64 64,22" \
  \( -size 128x128 xc:none -fill black -draw "polygon 64,64 -22,14 38,-33 114,-23" \) \
  -compose DstOut -composite -compose Over \
  -stroke none -fill "$ink" -draw "polygon 57,12 94,12 76,43" \
  -resize 32x32 gfx/refresh-button.png

# Waste bin: lid with a handle, a tapered body with three ribs.
convert -size 256x256 xc:none -fill "$ink" -stroke none \
  -draw "roundrectangle 100,20 156,44 8,8" \
  -draw "roundrectangle 40,40 216,68 10,10" \
  -draw "polygon 56,80 200,80 186,236 70,236" \
  -fill none -stroke '#e8eaed' -strokewidth 10 \
  -draw "line 100,104 104,212" -draw "line 128,104 128,212" -draw "line 156,104 152,212" \
  -resize 64x64 gfx/rubbish-bin.png

# Folder: a tab and a body.
convert -size 256x256 xc:none -stroke none \
  -fill '#c8952c' -draw "roundrectangle 20,40 110,90 14,14" \
  -fill '#c8952c' -draw "roundrectangle 20,64 236,216 16,16" \
  -fill '#e9b949' -draw "roundrectangle 20,92 236,216 16,16" \
  -resize 64x64 gfx/folder.png

# Cloud with a slash (kept for a future off-line state).
convert -size 128x128 xc:none -fill "$ink" -stroke none \
  -draw "circle 48,70 48,44" -draw "circle 80,60 80,26" -draw "roundrectangle 18,64 112,98 17,17" \
  -stroke '#e8eaed' -strokewidth 18 -draw "line 18,18 110,110" \
  -stroke "$ink" -strokewidth 8 -draw "line 18,18 110,110" \
  -resize 32x32 gfx/cloud-off.png

# Logo: a hue wheel ring around a grey core, with the product's name below it.
convert -size 400x400 xc:black -colorspace HSL \
  -channel R -fx "atan2(j-h/2,i-w/2)/(2*pi)+0.5" \
  -channel G -fx "1.0" -channel B -fx "0.5" +channel \
  -set colorspace HSL -colorspace sRGB "$tmp/wheel.png"
convert -size 400x400 xc:black -fill white -draw "circle 200,200 200,8" \
  -fill black -draw "circle 200,200 200,92" "$tmp/ring.png"
convert "$tmp/wheel.png" "$tmp/ring.png" -alpha off -compose CopyOpacity -composite \
  -fill '#8a8f98' -draw "circle 200,200 200,118" \
  -fill white -draw "polygon 200,130 262,236 138,236" \
  "$tmp/mark.png"
convert -size 568x572 xc:none \( "$tmp/mark.png" -resize 420x420 \) -gravity north \
  -geometry +0+8 -composite \
  -font DejaVu-Sans-Bold -pointsize 96 -fill white -gravity south -annotate +0+14 'Huevane' \
  -resize 142x143! gfx/zem_logo.png

for f in gfx/*.png; do strip "$f"; done

# Apple icon file: the header, then one 128 x 128 PNG entry ("ic07").
be32() { printf "\\x$(printf %02x $(($1 >> 24 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"; }
convert "$tmp/mark.png" -resize 128x128 -strip "PNG32:$tmp/ic07.png"
n=$(stat -c %s "$tmp/ic07.png")
{ printf 'icns'; be32 $((8 + 8 + n)); printf 'ic07'; be32 $((8 + n)); cat "$tmp/ic07.png"; } > Huevane.icns
