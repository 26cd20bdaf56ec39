#!/usr/bin/env bash
# Refreshes the README's pictures in docs/ from the last test run: the window after a healthy
# start-up in each language (screenshots of tests/e2e/run.sh) and the command line's
# diagnosis in English (the text tests/e2e/cli.sh keeps), drawn as a console would show it.
#   tools/test.sh (or tests/e2e/run.sh and tests/e2e/cli.sh), then tools/docs_pictures.sh
set -euo pipefail
cd "$(dirname "$0")/.."
for lang in zh en; do
  src=build/e2e-startup-healthy-$lang.png
  [ -f "$src" ] || { echo "docs_pictures: $src is missing: run tests/e2e/run.sh first" >&2; exit 1; }
done
[ -f build/cli-diagnose-en.txt ] || { echo "docs_pictures: build/cli-diagnose-en.txt is missing: run tests/e2e/cli.sh first" >&2; exit 1; }
mkdir -p docs
for lang in zh en; do
  # The screenshot is the whole X screen: black around Wine's virtual desktop, and the window
  # at the desktop's top left. Cut the black away, then the desktop (its bottom right pixel
  # gives its colour).
  convert "build/e2e-startup-healthy-$lang.png" -bordercolor black -border 1 -trim +repage \
    "build/docs-desktop-$lang.png"
  read -r w h < <(identify -format '%w %h\n' "build/docs-desktop-$lang.png")
  desktop=$(convert "build/docs-desktop-$lang.png" -format "%[pixel:p{$((w - 1)),$((h - 1))}]" info:)
  convert "build/docs-desktop-$lang.png" -bordercolor "$desktop" -border 1 -fuzz 3% -trim +repage \
    "docs/window-$lang.png"
done
text="> Mendaro_x86_v3.627.exe --diagnose --lang en
$(cat build/cli-diagnose-en.txt)"
lines=$(printf '%s\n' "$text" | wc -l)
width=$(printf '%s\n' "$text" | awk '{ if (length($0) > m) m = length($0) } END { print m }')
# -annotate reads % and \ as escapes (and label: with a long text is refused by the
# machine's image-size policy), so both are doubled and the canvas is sized from the text.
text=${text//%/%%}
text=${text//\\/\\\\}
convert -size $((width * 8 + 24))x$((lines * 18 + 24)) xc:'#0c0c0c' -font WenQuanYi-Micro-Hei \
  -pointsize 14 -fill '#cccccc' -annotate +12+26 "$text" -trim +repage \
  -bordercolor '#0c0c0c' -border 12 docs/cli-diagnose-en.png
ls -l docs/window-zh.png docs/window-en.png docs/cli-diagnose-en.png
