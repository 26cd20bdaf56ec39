#!/usr/bin/env bash
# The command line of the x86_64 twin under wine64: each verb in a prepared prefix, its JSON
# document checked on Linux against the schema and against what was seeded, the exit codes,
# and a repair plan that leaves the prefix's files, registry and services as they were.
# tools/i386.sh runs it for the i686 program in its chroots (WINE64 and WINESERVER set) with
#   CLI_EXE       the program (default: the twin with the test builds' endpoints)
#   CLI_FAKES     the stand-ins of the same width (default build/win64/fakes)
#   CLI_WORK      the prefix folder (default build/wine/cli; the outputs go to CLI_WORK-out)
#   CLI_ARCH      the architecture the environment record must name (default x64)
#   CLI_WINVER    the Windows version of the prefix (default win10)
#   CLI_PICTURES  where the support page's screenshots and the diagnosis text go (default
#                 build, where the README's pictures are taken from)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
source tools/wine.sh
wine_lock  # the machine's Wine lock, unless this runs in a network of its own (tools/wine.sh)
export LC_ALL=C.UTF-8  # python decodes the reports and paths as UTF-8 whatever CI sets

# The program with the test builds' endpoints (every host "localhost", where nothing
# answers here): the network verbs meet an unreachable cloud at once, not after a DNS wait.
exe=${CLI_EXE:-$root/build/win64/e2e/Mendaro_x86_v3.627.exe}
fakes=${CLI_FAKES:-$root/build/win64/fakes}
work=${CLI_WORK:-build/wine/cli}
pictures=${CLI_PICTURES:-build}
[ -f "$exe" ] || { echo "cli: build win64 first" >&2; exit 1; }

failures=0
fail() { echo "cli: FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "cli: ok: $*"; }
expect_eq() {  # description, actual, expected
  if [ "$2" == "$3" ]; then ok "$1"; else fail "$1: got '$2', expected '$3'"; fi
}
out_dir=$work-out
# Runs the program with arguments; its standard output and error go to files named after
# the case, the exit code to $code. Bounded in time: a hang is a failure, not a stuck run.
cli() {  # case-name args...
  local name=$1
  shift
  code=0
  timeout 120 "$WINE64" "$exe" "$@" >"$out_dir/$name.out" 2>"$out_dir/$name.err" 9>&- || code=$?
}
report() {  # case-name expected-exit fields... -> the fields, one a line
  python3 tests/e2e/cli_report.py "$out_dir/$1.out" "${@:2}" || { fail "$1: report"; return 1; }
}
# The support page: checked by Debian's own interpreter (python3-html5lib is installed for
# it), then shown in headless Chromium at a desktop and a phone width; the screenshots go to
# $pictures/support-page-<case>-<width>.png.
html_check() {  # page lang [checker options...]
  /usr/bin/python3 tests/e2e/support_page_check.py "$1" --lang "$2" "${@:3}"
}
browser_shots() {  # page case-name
  local width profile
  for width in 1280 390; do
    profile=$(mktemp -d)
    timeout 90 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
      --disable-background-networking --disable-component-update --disable-sync \
      --user-data-dir="$profile" --screenshot="$root/$pictures/support-page-$2-$width.png" \
      --window-size="$width,2000" "file://$(realpath "$1")" 9>&- >/dev/null 2>&1 || true
    rm -rf "$profile"
    [ -s "$pictures/support-page-$2-$width.png" ] && ok "$2: rendered at $width px ($pictures/support-page-$2-$width.png)" ||
      fail "$2: Chromium made no screenshot at $width px"
  done
}
# Collects the logs in the language given, unpacks the zip, checks its index.html (links
# to files that are in the zip) and screenshots it.
support_page_case() {  # case-name lang(zh|en) texts-the-page-must-show...
  local name=$1 lang=$2 html_lang=zh-CN zip linux unpacked page
  [ "$lang" = en ] && html_lang=en
  rm -f "$pictures/support-page-$name-"*.png
  cli "page-$name" --collect-logs --out 'C:\支持\页面' --json --lang "$lang"
  expect_eq "$name: collect-logs exit code 0" "$code" 0
  zip=$(report "page-$name" 0 findings.zipPath | python3 -c 'import json,sys; print(json.load(sys.stdin))') || return 0
  linux="$c/${zip#C:\\}"
  linux="${linux//\\//}"
  unpacked="$out_dir/page-$name.unpacked"
  rm -rf "$unpacked"
  unzip -q "$linux" -d "$unpacked" || { fail "$name: the zip does not unpack"; return 0; }
  page=$(ls -d "$unpacked"/SystemInfo_*/index.html 2>/dev/null | head -1)
  [ -n "$page" ] && ok "$name: index.html at the top of the zip's folder" || { fail "$name: no index.html in $zip"; return 0; }
  local texts=() t
  for t in "${@:3}"; do texts+=(--text "$t"); done
  html_check "$page" "$html_lang" --links-in "$(dirname "$page")" "${texts[@]}" && ok "$name: the page is well-formed, inert, its links resolve" ||
    fail "$name: the page check failed"
  browser_shots "$page" "$name"
}

rm -rf "$work" "$out_dir"
mkdir -p "$out_dir" "$pictures"
trap wine_stop EXIT
export LANG_FOR_WINE=en_US.UTF-8
wine_init "$work"
"$WINE64" winecfg -v "${CLI_WINVER:-win10}" 9>&-
c="$WINEPREFIX/drive_c"

echo "== cli: usage and version"
cli bad --list-dongles --bogus
expect_eq "unknown option: exit code 2" "$code" 2
expect_eq "unknown option: nothing on standard output" "$(wc -c <"$out_dir/bad.out")" 0
expect_eq "unknown option: the message first" "$(tr -d '\r' <"$out_dir/bad.err" | head -1)" "Mendaro: unknown option --bogus"
grep -q "^Usage: " "$out_dir/bad.err" && ok "unknown option: the usage follows" || fail "no usage after the message"
cli version --version --json
expect_eq "version: exit code 0" "$code" 0
expect_eq "version in the document" "$(report version 0 findings.version)" '"v3.627"'
cli help-zh --help --json --lang zh
expect_eq "help --json --lang zh: the usage as a Chinese document" "$(report help-zh 0 verb language)" '"help"
"zh"'

echo "== cli: list-dongles"
cli dongles-none --list-dongles --json
expect_eq "no dongle: exit code 1" "$code" 1
expect_eq "no dongle found" "$(report dongles-none 1 findings.dongleFound)" false
# A dongle's DOS name (a link to a file), and two holders of that file.
mkdir -p "$c/cli"
: >"$c/cli/n5.bin"
cp -f "$fakes/dongleholder.exe" "$c/cli/lockreader.exe"
dos='USB#VID_2E7B&PID_0055#cli5#{a5dcbf10-6530-11d2-901f-00c04fb951ed}'
"$WINE64" 'C:\cli\lockreader.exe' link "$dos" '\??\C:\cli\n5.bin' open 'C:\cli\n5.bin' \
  pidfile 'C:\cli\a.pid' seconds 300 >/dev/null 2>&1 9>&- &
holder=$!
# Up to a minute: a program started under emulated 32-bit Wine (tools/i386.sh) under load takes
# well over the ten seconds the x86_64 twin needs at most.
for i in $(seq 1 600); do [ -s "$c/cli/a.pid" ] && break; sleep 0.1; done
holder_pid=$(cat "$c/cli/a.pid" 2>/dev/null || echo none)
cli dongles --list-dongles --json --lang en
expect_eq "a dongle: exit code 0" "$code" 0
expect_eq "the seeded DOS name is listed" "$(report dongles 0 findings.dosDevices.0.dos)" "\"$dos\""
expect_eq "the document says English" "$(report dongles 0 language)" '"en"'
# Text mode through a pipe: the lines in the chosen language.
timeout 60 "$WINE64" "$exe" --list-dongles --lang zh 9>&- 2>/dev/null | tr -d '\r' >"$out_dir/dongles-text.out" || true
grep -q '^\[[0-9:]*\] \[1\] ' "$out_dir/dongles-text.out" && ok "text mode prints the numbered listing" ||
  fail "text mode: $(head -3 "$out_dir/dongles-text.out")"

echo "== cli: scan-occupancy"
cli scan --scan-occupancy --json
expect_eq "a holder: exit code 1" "$code" 1
report scan 1 findings.holders >"$out_dir/scan.holders" || true
grep -q "\"pid\": $holder_pid" "$out_dir/scan.holders" && ok "the holder's pid is in the findings" ||
  fail "holders: $(cat "$out_dir/scan.holders")"
cli kill-plan --scan-occupancy --kill "$holder_pid" --json
expect_eq "kill without --yes: exit code 1" "$code" 1
expect_eq "kill without --yes is only planned" "$(report kill-plan 1 findings.kill.result)" '"planned"'
kill -0 "$holder" 2>/dev/null && ok "the holder still runs" || fail "the holder ended without --yes"
cli kill-other --scan-occupancy --kill 999999 --yes --json
expect_eq "a pid the scan did not find is refused" "$(report kill-other 1 findings.kill.result)" '"not-a-holder"'
cli kill --scan-occupancy --kill "$holder_pid" --yes --json
expect_eq "kill with --yes: exit code 0 (no holder left)" "$code" 0
expect_eq "kill with --yes terminated it" "$(report kill 0 findings.kill.result)" '"terminated"'
# The end is waited for (a minute at most, for emulated 32-bit Wine under load), not assumed.
for i in $(seq 1 600); do kill -0 "$holder" 2>/dev/null || break; sleep 0.1; done
kill -0 "$holder" 2>/dev/null && fail "the holder still runs after --kill --yes" || ok "the holder has ended"
kill "$holder" 2>/dev/null || true

echo "== cli: close one handle, wait for the release"
rm -f "$c/cli/b.pid"
"$WINE64" 'C:\cli\lockreader.exe' link "$dos" '\??\C:\cli\n5.bin' open 'C:\cli\n5.bin' \
  pidfile 'C:\cli\b.pid' seconds 300 >/dev/null 2>&1 9>&- &
holder=$!
for i in $(seq 1 600); do [ -s "$c/cli/b.pid" ] && break; sleep 0.1; done
holder_pid=$(cat "$c/cli/b.pid" 2>/dev/null || echo none)
cli wait-held --wait-release --timeout 3 --json
expect_eq "wait-release while held: exit code 1 at the limit" "$code" 1
expect_eq "wait-release names the holder" "$(report wait-held 1 findings.holders.0.pid)" "$holder_pid"
cli scan2 --scan-occupancy --json
value=$(report scan2 1 findings.holders.0.handles.0.value | tr -d '"')
cli close-stale --scan-occupancy --close-handle "$holder_pid:0xFFFFFC" --yes --json
expect_eq "a handle the scan did not find is refused" "$(report close-stale 1 findings.closeHandle.result)" '"not-a-holder"'
( cli wait-free --wait-release --timeout 60 --json; echo "$code $(date +%s.%N)" >"$out_dir/wait-free.done" ) &
waiter=$!
sleep 3
cli close --scan-occupancy --close-handle "$holder_pid:$value" --yes --json
closed_at=$(date +%s.%N)
expect_eq "close-handle with --yes closed it" "$(report close 0 findings.closeHandle.result)" '"closed"'
expect_eq "the re-scan after it says released" "$(report close 0 findings.after)" '"released"'
kill -0 "$holder" 2>/dev/null && ok "the holder still runs after its handle was closed" || fail "the holder ended"
wait "$waiter" || true
read -r wait_code wait_end <"$out_dir/wait-free.done" || true
expect_eq "wait-release: exit code 0 once released" "$wait_code" 0
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) - float(sys.argv[2]) <= 1.0 else 1)" "$wait_end" "$closed_at" &&
  ok "wait-release ended within a second of the close" || fail "wait-release ended $wait_end, the close $closed_at"
kill "$holder" 2>/dev/null || true

echo "== cli: check-network"
cli network --check-network --json
expect_eq "unreachable endpoints: exit code 1" "$code" 1
expect_eq "six endpoints checked" "$(report network 1 findings.endpoints | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')" 6
expect_eq "not all well" "$(report network 1 findings.allOk)" false

echo "== cli: collect-logs into a Chinese folder"
mkdir -p "$c/支持"
cli logs --collect-logs --out 'C:\支持\日志' --json
expect_eq "collect-logs: exit code 0" "$code" 0
zip=$(report logs 0 findings.zipPath | python3 -c 'import json,sys; print(json.load(sys.stdin))') || true
case "$zip" in
  'C:\支持\日志\Mendaro_SystemInfo_'*.zip) ok "the zip is in the named folder ($zip)" ;;
  *) fail "zip path: '$zip'" ;;
esac
linux_zip="$c/${zip#C:\\}"
linux_zip="${linux_zip//\\//}"
[ -s "$linux_zip" ] && ok "the zip exists" || fail "no zip at $linux_zip"
# Read back on Linux: every entry tests clean, and the collection's summary reads as written.
if LC_ALL=C.UTF-8 unzip -tq "$linux_zip" >/dev/null 2>&1; then ok "the zip tests clean with Info-ZIP"; else fail "unzip -t: $linux_zip"; fi
summary=$(LC_ALL=C.UTF-8 unzip -p "$linux_zip" '*/collect_summary.txt' 2>/dev/null | tr -d '\r' || true)
grep -qF 'Mendaro 日志收集摘要' <<<"$summary" && ok "the zip's summary reads back" ||
  fail "no summary in the zip: $(LC_ALL=C.UTF-8 unzip -Z1 "$linux_zip" 2>&1 | head -5)"
# Text mode prints the zip's path as its last line.
timeout 120 "$WINE64" "$exe" --collect-logs --out 'C:\支持\日志' 9>&- 2>/dev/null | tr -d '\r' >"$out_dir/logs-text.out" || true
last=$(tail -1 "$out_dir/logs-text.out")
[[ "$last" == 'C:\支持\日志\Mendaro_SystemInfo_'*.zip ]] && ok "text mode ends with the zip's path" || fail "last line: '$last'"

echo "== cli: the support page of a broken PC (no runtime, no service, the cloud unreachable)"
# A repair-log file whose name needs escaping in a page and in a link.
mkdir -p "$c/ProgramData/korvel/RepairLog/N5"
printf '[2026-01-01 00:00:00] [UI] <b>not bold</b>\r\n' >"$c/ProgramData/korvel/RepairLog/N5/it's & ours.log"
support_page_case broken-zh zh "未安装" "it's & ours.log"
support_page_case broken-en en "Not installed" "it's & ours.log"

echo "== cli: diagnose through cmd's redirection"
# The runtime's service, seeded and running; no runtime installed.
mkdir -p "$c/cli/svc"
cp -f "$fakes/korvelsvc.exe" "$c/cli/svc/korvelsvc.exe"
"$WINE64" sc create "Korvel Service" binPath= 'C:\cli\svc\korvelsvc.exe' DisplayName= "Korvel Service" start= demand >/dev/null 2>&1 9>&- || true
"$WINE64" sc start "Korvel Service" >/dev/null 2>&1 9>&- || true
timeout 180 "$WINE64" cmd /c "$(winepath_w "$exe") --diagnose --json > C:\\cli\\report.json" >/dev/null 2>&1 9>&- || true
cp "$c/cli/report.json" "$out_dir/diagnose.out" 2>/dev/null || : >"$out_dir/diagnose.out"
expect_eq "diagnose: problems found (the cloud does not answer)" "$(report diagnose 1 findings.network.allOk)" false
expect_eq "diagnose: the seeded service is found" "$(report diagnose 1 findings.service.found)" true
expect_eq "diagnose: the seeded service runs" "$(report diagnose 1 findings.service.running)" true
expect_eq "diagnose: the architecture of the Windows" "$(report diagnose 1 findings.environment.architecture)" "\"${CLI_ARCH:-x64}\""
# The same diagnosis as a support engineer reads it on the console; kept for the README's
# picture (tools/docs_pictures.sh).
cli diagnose-text --diagnose --lang en
expect_eq "diagnose in text: problems found" "$code" 1
grep -q 'Korvel Service' "$out_dir/diagnose-text.out" && ok "diagnose in text names the service" \
  || fail "diagnose in text: no service line"
tr -d '\r' <"$out_dir/diagnose-text.out" >"$pictures/cli-diagnose-en.txt"
tail -1 "$pictures/cli-diagnose-en.txt" | grep -qE '^\[[0-9:]{8}\] [0-9]+ problems? found: ' &&
  ok "diagnose in text ends with its verdict" || fail "diagnose in text: last line '$(tail -1 "$pictures/cli-diagnose-en.txt")'"

echo "== cli: the support page with the runtime's service running"
support_page_case healthy-zh zh "状态：RUNNING"
support_page_case healthy-en en "State: RUNNING"
cli diagnose-html --diagnose --json --lang en --html 'C:\cli\diagnose.html'
expect_eq "diagnose --html: the page's path in the findings" "$(report diagnose-html 1 findings.htmlPath)" '"C:\\cli\\diagnose.html"'
html_check "$c/cli/diagnose.html" en --text "State: RUNNING" && ok "diagnose --html: the page is well-formed and inert" ||
  fail "diagnose --html: the page check failed"

echo "== cli: a repair plan changes nothing"
snapshot() {  # folder -> files (size, time), registry exports, services
  local d=$1
  mkdir -p "$d"
  (cd "$c" && find . -path ./ProgramData/korvel/RepairLog -prune -o -path './users/*/AppData/Local/Temp' -prune \
      -o -type f -printf '%P %s %T@\n' | LC_ALL=C sort) >"$d/files"
  local key
  for key in 'HKEY_LOCAL_MACHINE\SOFTWARE' 'HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services' 'HKEY_CURRENT_USER\Software'; do
    "$WINE64" regedit /E 'C:\cli\export.reg' "$key" 9>&- >/dev/null 2>&1
    iconv -f UTF-16LE -t UTF-8 "$c/cli/export.reg" >>"$d/registry" 2>/dev/null || cat "$c/cli/export.reg" >>"$d/registry"
  done
  rm -f "$c/cli/export.reg"
  "$WINE64" sc query "Korvel Service" 9>&- 2>/dev/null | tr -d '\r' >"$d/services"
}
snapshot "$out_dir/before"
cli plan-n5 --repair n5 --json
expect_eq "repair n5 without --yes: exit code 0" "$code" 0
expect_eq "repair n5 without --yes: nothing changed" "$(report plan-n5 0 findings.changed)" false
cli plan-n4 --repair n4 --json
expect_eq "repair n4 without --yes: exit code 0" "$code" 0
snapshot "$out_dir/after"
for part in files registry services; do
  if diff -q "$out_dir/before/$part" "$out_dir/after/$part" >/dev/null; then
    ok "repair plans left the $part as they were"
  else
    fail "repair plans changed the $part: $(diff "$out_dir/before/$part" "$out_dir/after/$part" | head -5)"
  fi
done

echo "== cli: a repair while another Mendaro process repairs"
# The machine-wide repair slot is a lock file in the data folder that a repair opens shared
# with nobody: a process holding it open stands for the other repair.
lock_file="$c/ProgramData/korvel/RepairLog/N5/Mendaro/Mendaro_repair.lock"
mkdir -p "$(dirname "$lock_file")"
[ -e "$lock_file" ] || : >"$lock_file"
"$WINE64" 'C:\cli\lockreader.exe' open 'C:\ProgramData\korvel\RepairLog\N5\Mendaro\Mendaro_repair.lock' \
  pidfile 'C:\cli\m.pid' seconds 120 >/dev/null 2>&1 9>&- &
slot_holder=$!
# Up to a minute: a program started under emulated 32-bit Wine (tools/i386.sh) under load takes
# well over the ten seconds the x86_64 twin needs at most.
for i in $(seq 1 600); do [ -s "$c/cli/m.pid" ] && break; sleep 0.1; done
cli busy --repair n4 --yes --json
expect_eq "another repair running: exit code 4" "$code" 4
expect_eq "the document says busy" "$(report busy 4 result)" '"busy"'
kill "$slot_holder" 2>/dev/null || true
wait "$slot_holder" 2>/dev/null || true

echo "== cli: a repair that cannot download prints one document"
cli n4-offline --repair n4 --yes --json
report n4-offline 1 result >/dev/null && ok "repair n4 --yes offline: standard output is the document alone" ||
  fail "repair n4 --yes offline: $(head -c 200 "$out_dir/n4-offline.out")"

"$WINE64" sc stop "Korvel Service" >/dev/null 2>&1 9>&- || true
if [ "$failures" -ne 0 ]; then
  echo "cli: $failures check(s) failed" >&2
  exit 1
fi
echo "cli: all checks passed"
