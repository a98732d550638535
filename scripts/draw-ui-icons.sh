#!/usr/bin/env bash
# Draws the program's icons and logo into src/UIResources with ImageMagick. The PNGs are
# committed; run this again after changing a drawing here. The output is byte-stable (no
# time chunks), so an unchanged drawing leaves git clean.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/src/UIResources"
convert=/usr/bin/convert  # another "convert" may come first on the PATH
lato=/usr/share/fonts/truetype/lato
white='rgb(255,255,255)'
# Disabled icons: white at low opacity reads as greyed out on the toolbar's blue.
dim='rgba(255,255,255,0.38)'

# draw NAME WIDTH HEIGHT COLOUR PRIMITIVES...: one icon on a transparent canvas.
draw() {
  local name=$1 width=$2 height=$3 colour=$4
  shift 4
  "$convert" -size "${width}x${height}" xc:none -fill "$colour" -stroke none "$@" \
    -define png:exclude-chunks=date,time -define png:color-type=6 "PNG32:$out/$name"
}

# A gear: 8 teeth around a ring, drawn as one polygon with the hole punched out.
gear_points() {
  awk 'BEGIN {
    pi = 3.14159265358979; cx = 10; cy = 10; outer = 9; inner = 6.6; teeth = 8
    for (i = 0; i < teeth * 4; i++) {
      a = (i - 0.5) * 2 * pi / (teeth * 4)
      r = (int(i / 2) % 2 == 0) ? outer : inner
      printf "%.2f,%.2f ", cx + r * cos(a), cy + r * sin(a)
    }
  }'
}
gear() {
  local name=$1 colour=$2
  "$convert" -size 20x20 xc:none -fill "$colour" -stroke none -draw "polygon $(gear_points)" \
    -fill none -stroke none \
    \( -size 20x20 xc:none -fill white -draw "circle 10,10 10,13" \) \
    -alpha on -compose DstOut -composite \
    -define png:exclude-chunks=date,time -define png:color-type=6 "PNG32:$out/$name"
}

# Stop: a square, beside the button's text.
draw ico_stop.png 12 12 "$white" -draw "roundrectangle 1,1 10,10 1,1"

# pair NAME DISABLED_NAME PRIMITIVES...: a 20 x 20 icon in white and its disabled twin;
# COLOUR in the primitives stands for the icon's colour.
pair() {
  local name=$1 disabled=$2
  shift 2
  draw "$name" 20 20 "$white" "${@//COLOUR/$white}"
  draw "$disabled" 20 20 "$dim" "${@//COLOUR/$dim}"
}

# Pause: two bars.
pair ico_pause.png ico_pauseDisabled.png -draw "rectangle 4,3 8,16" -draw "rectangle 11,3 15,16"

# Annotation: a pencil over a stroke it has drawn.
pair ico_anno.png ico_annoDisabled.png -draw "polygon 13,2 18,7 8,17 3,17 3,12" \
  -fill none -stroke COLOUR -strokewidth 1 -draw "line 11,4 16,9"

# Remote control: a mouse pointer.
pair ico_rdc.png ico_rdc_disabled.png -draw "polygon 5,2 5,17 9,13 12,19 14,18 11,12 16,12"

# Laser pointer: a dot with its glow ring.
pair ico_rdp.png ico_rdp_disabled.png -draw "circle 10,10 10,13" \
  -fill none -stroke COLOUR -strokewidth 1.5 -draw "circle 10,10 10,17"

# Settings: a gear.
gear ico_settings.png "$white"
gear ico_settings_disabled.png "$dim"

# The warning box's close cross.
draw icoClose.png 14 14 none -stroke "$white" -strokewidth 2 -draw "line 2,2 11,11" \
  -draw "line 11,2 2,11"

# The toolbar's logo, 47 x 19: the name in white.
"$convert" -size 47x19 xc:none -font "$lato/Lato-Bold.ttf" -pointsize 14 -fill "$white" \
  -gravity center -annotate +0+0 "quillon" \
  -define png:exclude-chunks=date,time -define png:color-type=6 "PNG32:$out/logo.png"

# The dock icon: a Q on the toolbar's blue.
"$convert" -size 128x128 xc:none -fill 'rgb(23,94,143)' -draw "roundrectangle 4,4 123,123 24,24" \
  -font "$lato/Lato-Bold.ttf" -pointsize 96 -fill "$white" -gravity center -annotate +0-6 "Q" \
  -define png:exclude-chunks=date,time -define png:color-type=6 "PNG32:$out/QLN_Icone.png"

# The laser pointer shown on the shared screen: a red dot, 19 x 19, soft edge.
"$convert" -size 19x19 xc:none -fill 'rgba(255,0,0,0.35)' -draw "circle 9,9 9,1" \
  -fill 'rgb(230,0,0)' -draw "circle 9,9 9,4" \
  -define png:exclude-chunks=date,time -define png:color-type=6 "PNG32:$out/rdp.png"

echo "Icons written to $out"
