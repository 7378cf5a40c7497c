#!/bin/sh
# Draws the author page's picture (a disc shelf) with ImageMagick. The JPEG it writes is
# committed beside this script; run it again only to change the picture.
set -eu
out="$(dirname "$0")/author.jpg"

# Spines of disc cases standing on the shelf: x offset, width, colour.
spines=""
x=18
for c in '#7a2e2e' '#2e4f7a' '#d9a441' '#3f7a4a' '#5b3f7a' '#b4532a' '#2e6f7a' '#8a8a2e' \
         '#7a2e5b' '#3a3a3a' '#c46c6c' '#4a6fb4' '#6b8f3a' '#9c5fb0' '#d07a2e'; do
    w=$(( 7 + (x % 5) ))
    spines="$spines fill $c rectangle $x,38 $((x + w)),108"
    spines="$spines fill #ffffff66 rectangle $((x + 2)),46 $((x + w - 2)),52"
    x=$(( x + w + 2 ))
done

convert -size 320x150 gradient:'#fdfbf5-#e9e2d0' \
    -draw "fill #b98a52 rectangle 8,108 210,116 fill #8c6336 rectangle 8,116 210,120" \
    -draw "$spines" \
    -draw "fill #c9c9d4 stroke #8d8d99 circle 262,72 262,26" \
    -draw "fill #e4e4ee stroke none circle 262,72 262,34" \
    -draw "fill #f5d0e8 stroke none path 'M 262,72 L 296,44 A 46,46 0 0,1 305,60 Z'" \
    -draw "fill #cfe9f7 stroke none path 'M 262,72 L 228,100 A 46,46 0 0,1 219,84 Z'" \
    -draw "fill #f2f0e6 stroke #8d8d99 circle 262,72 262,62" \
    -draw "fill #e9e2d0 stroke #8d8d99 circle 262,72 262,68" \
    -draw "fill #d8d2c2 rectangle 0,132 320,150" \
    -quality 90 "$out"
