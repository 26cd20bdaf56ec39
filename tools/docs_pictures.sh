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
  # The screenshot is the whole virtual desktop; the window sits at its top left.
  convert "build/e2e-startup-healthy-$lang.png" -trim +repage "docs/window-$lang.png"
done
text="> Mendaro_x86_v3.627.exe --diagnose --lang en
$(cat build/cli-diagnose-en.txt)"
# label: reads % and \ as escapes (and the machine's policy refuses @file), so both are doubled.
text=${text//%/%%}
text=${text//\\/\\\\}
convert -background '#0c0c0c' -fill '#cccccc' -font DejaVu-Sans-Mono -pointsize 14 \
  -bordercolor '#0c0c0c' -border 12 label:"$text" docs/cli-diagnose-en.png
ls -l docs/window-zh.png docs/window-en.png docs/cli-diagnose-en.png
