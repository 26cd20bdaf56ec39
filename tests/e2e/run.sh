#!/usr/bin/env bash
# The main window under wine64 and Xvfb: start the x86_64 twin in a fresh prefix, drive it
# with window messages (e2e_driver), read the captions and views back, check the layout
# against the layout rules, write a screenshot per language and close it.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
source tools/wine.sh
wine_lock  # the machine's Wine lock, unless this runs in a network of its own (tools/wine.sh)

# The program with the test builds' endpoints (every host "localhost"): what the network
# answers is what this run serves on 127.0.0.1:443 (nothing, or a listener that never answers).
exe="$root/build/win64/e2e/Mendaro_x86_v3.627.exe"
# The repairs run the maker's stand-ins, signed by the test signer that this build takes for
# the maker's.
exe_test="$exe"
driver="$root/build/win64/bin/e2e_driver.exe"
[ -f "$exe" ] && [ -f "$exe_test" ] && [ -f "$driver" ] || { echo "e2e: build win64 first" >&2; exit 1; }

failures=0
fail() { echo "e2e: FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "e2e: ok: $*"; }
drive() { wine_run "$driver" "$@" | tr -d '\r'; }
expect_eq() {  # description, actual, expected
  if [ "$2" == "$3" ]; then ok "$1"; else fail "$1: got '$2', expected '$3'"; fi
}
shot() { import -window root "$1" && echo "e2e: screenshot $1"; }
# The processes of this run's prefix whose command line matches: another checkout's Wine
# programs may have the same names.
prefix_pgrep() {  # pattern
  local p found=1
  for p in $(pgrep -f "$1" 2>/dev/null); do
    if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$p"
      found=0
    fi
  done
  return $found
}

# Every remote host silent: each request runs into its time-out (an offline PC).
silent_pid=""
silent_start() {
  rm -f build/wine/e2e-silent.ready
  timeout 900 python3 "$root/tests/e2e/silent_server.py" --ready build/wine/e2e-silent.ready 9>&- &
  silent_pid=$!
  for i in $(seq 1 100); do [ -f build/wine/e2e-silent.ready ] && return 0; sleep 0.1; done
  fail "the silent listener did not start"
}
silent_stop() {
  [ -n "$silent_pid" ] || return 0
  kill "$silent_pid" 2>/dev/null || true
  wait "$silent_pid" 2>/dev/null || true
  silent_pid=""
}
# A view's lines without their time stamps.
view_lines() { drive text "$1" | sed -E 's/^\[[0-9]{2}:[0-9]{2}:[0-9]{2}\] //'; }
# The start-up has handed its result over once the repair buttons are enabled.
wait_startup() { drive wait-enabled 1001 && drive wait-enabled 1019; }
expect_lines() {  # description, actual, expected (whole texts, line by line)
  if [ "$2" == "$3" ]; then
    ok "$1"
  else
    fail "$1"
    diff <(printf '%s\n' "$3") <(printf '%s\n' "$2") >&2 || true
  fi
}
# The English window shows no Chinese: both views, read at the end of an English scenario.
# A quoted name or a path may hold Chinese; nothing else may (tests/e2e/chinese_lines.py).
expect_no_chinese() {  # description
  local view bad lines
  for view in 1020 1021; do
    # A view that read nothing proves nothing: it must hold lines before it can be clean.
    lines=$(view_lines "$view" || true)
    if [ -z "$(printf '%s' "$lines" | tr -d '[:space:]')" ]; then
      fail "$1: view $view read back empty, so it cannot be checked for Chinese"
      continue
    fi
    bad=$(printf '%s\n' "$lines" | LC_ALL=C.UTF-8 python3 "$root/tests/e2e/chinese_lines.py" || true)
    if [ -z "$bad" ]; then
      ok "$1: no Chinese in view $view"
    else
      fail "$1: Chinese in view $view"
      printf '%s\n' "$bad" | head -20 >&2
    fi
  done
}
expect_has() {  # description, text, line
  if grep -qxF -- "$3" <<<"$2"; then ok "$1"; else fail "$1: no line '$3'"; fi
}

# A Norva5 dongle for the program to find: a holder gives C:\e2e\n5.bin a dongle's DOS name
# while it runs. Sets holder_pid once its pid file is written.
holder_pid=""
plug_norva5() {  # serial, pid-file name, seconds
  mkdir -p "$data"
  cp -f "$http_dir/docroot/windows/korvel_installer_pub_2.8.0.1.exe" "$data/korvel_installer_pub_2.8.0.1.exe"
  rm -f "$WINEPREFIX"/drive_c/e2e/*.pid
  wine_run 'C:\e2e\lockreader.exe' \
    link "USB#VID_2E7B&PID_0055#$1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}" '\??\C:\e2e\n5.bin' \
    pidfile "C:\\e2e\\$2.pid" seconds "$3" >/dev/null 2>&1 &
  holder_pid=$!
  local i
  for i in $(seq 1 100); do [ -s "$WINEPREFIX/drive_c/e2e/$2.pid" ] && break; sleep 0.1; done
}

app_pid=""
start_app() {  # [program]
  # What the program's process prints (Wine's TLS library writes its errors there) is kept.
  wine_run "${1:-$exe}" >/dev/null 2>>"$root/build/e2e-app-stderr.log" &
  app_pid=$!
  drive wait || { fail "the main window did not appear"; shot build/e2e-no-window.png; return 1; }
  sleep 1  # let the first paint finish before anything is read or photographed
}
wait_app_exit() {
  local i
  for i in $(seq 1 100); do
    kill -0 "$app_pid" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

export LANG_FOR_WINE=zh_CN.UTF-8
rm -rf build/wine/e2e
: >build/e2e-app-stderr.log
trap 'silent_stop; if declare -F contract_cleanup_http >/dev/null; then contract_cleanup_http; fi; wine_stop' EXIT
wine_init build/wine/e2e
# Wine reports install language 0409 whatever the locale; a Chinese PC says 0804.
wine_reg_import 'Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Nls\Language]
"InstallLanguage"="0804"
'

# The maker's programs run only when signed by the maker: the stand-ins are signed by a test
# signer under a CA that only this prefix trusts.
wine_codesign_init "$root/build/wine/e2e/codesign" || fail "no code-signing test CA"
c="$WINEPREFIX/drive_c"
wine_codesign "$root/build/win64/fakes/uninstall.exe" "$c/windows/system32/uninstall.exe" ||
  fail "signing the uninstaller stand-in"

echo "== e2e: worker protocol of the real dialog"
# Output to a file: Wine's service processes inherit the first program's stdout and would
# keep a pipe open after the test has ended.
out=build/wine/e2e/window_protocol_test.txt
wine_run "$root/build/win64/bin/window_protocol_test.exe" --gtest_brief=1 >"$out" 2>&1 &
test_pid=$!
for i in $(seq 1 600); do kill -0 "$test_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$test_pid" 2>/dev/null; then
  fail "window protocol test still running after 60 s"
  "$WINESERVER" -k 2>/dev/null || true  # nothing of it may stay for the window checks
  wait "$test_pid" 2>/dev/null || true
  "$WINESERVER" -p
elif wait "$test_pid"; then
  ok "window protocol test"
else
  fail "window protocol test"
fi
tr -d '\r' <"$out" | grep -v '^Running main' || true

echo "== e2e: Chinese PC, offline (every host silent)"
silent_start
start_app
# Read first: the silent hosts keep the start-up busy for about ten seconds (the endpoints'
# wait, then the public probe's), and every driver call costs a Wine process start.
env_zh=$(drive text 1028)
expect_eq "repair buttons disabled while the start-up runs" "$(drive enabled 1001)$(drive enabled 1019)" "00"
expect_eq "Chinese title" "$(drive title)" "Korvel一键修复工具v3.627"
expect_eq "Chinese repair button" "$(drive text 1001)" "一键修复Norva5"
expect_eq "Chinese group box" "$(drive text 1027)" " 系统环境"
expect_eq "Chinese tab 0" "$(drive tab-label 0)" "精简日志"
expect_eq "Chinese status line" "$(drive text 1026)" "版本：v3.627"
detail_zh=$(drive text 1021)
first=$(printf '%s\n' "$detail_zh" | head -1)
if [[ "$first" =~ ^\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]\ UI\ language\ auto:\ userUI=0804\ .*install=0804\ -\>\ Chinese$ ]]; then
  ok "first detail line is the language decision"
else
  fail "first detail line: '$first'"
fi
expect_eq "summary view shown" "$(drive visible 1020)" "1"
expect_eq "detail view hidden" "$(drive visible 1021)" "0"
expect_eq "test button hidden" "$(drive visible 1012)" "0"
drive check-layout >/dev/null && ok "layout at start" || fail "layout at start"
# The environment panel describes the PC at once (a fresh prefix: Windows 7 SP1, x64), the
# network not checked yet (read right after the window appeared, above).
env_check() {  # language, text, line-1 start, line-2 start, network text
  local line1 line2
  line1=$(printf '%s\n' "$2" | sed -n 1p)
  line2=$(printf '%s\n' "$2" | sed -n 2p)
  if [[ "$line1" == "$3"* && "$line1" == *" | "*" | "* && "$line2" == "$4"* && "$line2" == *"$5"* ]]; then
    ok "$1 environment panel"
  else
    fail "$1 environment panel: '$2'"
  fi
}
env_check Chinese "$env_zh" "操作系统：Windows 7 SP1" "系统架构：x64" "当前网络：检测中..."
shot build/e2e-zh.png
# The examination runs on a worker: the window moves, resizes and switches its menu language
# meanwhile.
out=$(drive resize 1000 760) && ok "resized during the start-up ($out)" || fail "resize during the start-up"
drive command 32789
expect_eq "menu command answered during the start-up" "$(drive title)" "Korvel Mendaro v3.627"
drive command 32788
# Meaningful only while the start-up still runs: under load the driver calls above may have
# outlasted it, and then the buttons are rightly enabled.
still=$(drive enabled 1001)
if [[ "$(drive text 1028)" == *"检测中"* || "$still" == 0 ]]; then
  expect_eq "repair buttons still disabled" "$still" "0"
else
  echo "e2e: note: the start-up had ended before the menu commands were checked (machine under load)"
fi
wait_startup && ok "start-up result handed over" || fail "start-up did not finish"
offline_zh='列举锁信息：
未检测到加密狗硬件（如您确认已插锁，请更换U口或Hub重新插拔加密锁，未插锁请忽略）
异常：网络离线或异常
初始化失败，当前环境网络异常，可能是离线环境，如需修复Norva5问题，需要下载kv安装包到当前目录，如需修复Norva4问题，需要下载Norva4驱动到当前目录'
expect_lines "offline start-up report (Chinese)" "$(view_lines 1020)" "$offline_zh"
offline_detail=$(view_lines 1021)
for line in "④ 安全软件检查：未检测到常见杀软/安全软件" "⑤ Tessium用户工具(kv)：未安装" "⑥ Korvel Service：未找到服务" \
            "⑦ Norva5驱动：未在系统驱动库(oem)检测到" "当前网络离线，无法自动下载所需安装包" \
            "公网连通性检测失败，当前判断为离线状态"; do
  expect_has "offline detail line" "$offline_detail" "$line"
done
# A negative check means something only when the view was read.
if [ -z "$offline_detail" ]; then fail "offline: the detail view read nothing"
elif grep -qF "正在访问官网用户手册" <<<"$offline_detail"; then fail "an update check ran offline"
else ok "no update check offline"; fi
expect_eq "update button hidden" "$(drive visible 1029)" "0"
expect_eq "first focus on N5 Repair" "$(drive focus)" "1001"
# Every line on one ordered path: the detail view is the log's UI lines of this start-up.
order=$(drive log-order 1021 zh 2>&1) && ok "detail view in the log's order (zh): $order" ||
  fail "detail view out of the log's order (zh): $order"
env_zh=$(drive text 1028)
env_check Chinese "$env_zh" "操作系统：Windows 7 SP1" "系统架构：x64" "当前网络：离线"
shot build/e2e-startup-offline-zh.png
silent_stop
detail_zh=$(drive text 1021)  # what the language switch must show again

echo "== e2e: switch to English"
drive command 32789
expect_eq "English title" "$(drive title)" "Korvel Mendaro v3.627"
expect_eq "English repair button" "$(drive text 1001)" "N5 Repair"
expect_eq "English occupancy button" "$(drive text 1015)" "Detect Occupancy"
expect_eq "English log button" "$(drive text 1014)" "Collect Logs"
expect_eq "English group box" "$(drive text 1027)" " System Environment"
expect_eq "English tab 0" "$(drive tab-label 0)" "Brief Log"
expect_eq "English tab 1" "$(drive tab-label 1)" "Detail Log"
expect_eq "English status line" "$(drive text 1026)" "Version: v3.627"
env_check English "$(drive text 1028)" "OS: Windows 7 SP1" "Arch: x64" "Network: Offline"
offline_en='Dongle list:
No dongle hardware detected (if plugged in, try another USB port/hub; ignore if none inserted)
Warning: network offline or abnormal
Initialization failed: network unavailable (possibly offline). To repair Norva5, place the KV installer in the current folder; for Norva4, place the Norva4 driver package here.'
expect_lines "offline start-up report shown in English" "$(view_lines 1020)" "$offline_en"
shot build/e2e-startup-offline-en.png
# The views are rebuilt: every line again, with the time stamp it had.
# The detail view is rebuilt in English: the same lines with the time stamps they had.
expect_eq "detail view rebuilt" "$(drive text 1021 | cut -c1-10)" "$(printf '%s\n' "$detail_zh" | cut -c1-10)"
expect_has "detail view in English" "$(view_lines 1021)" "⑤ Tessium User Tool(kv): not installed"
expect_eq "detail view still hidden" "$(drive visible 1021)" "0"
order=$(drive log-order 1021 en 2>&1) && ok "detail view in the log's order (en): $order" ||
  fail "detail view out of the log's order (en): $order"
expect_no_chinese "offline start-up switched to English"

drive click 1007 5
expect_eq "five quick clicks on the tiny button show the test button" "$(drive visible 1012)" "1"
drive check-layout >/dev/null && ok "layout with the test button" || fail "layout with the test button"
shot build/e2e-en.png

drive tab 1
expect_eq "tab 1 shows the detail view" "$(drive visible 1021)" "1"
# Escape, and Enter after a log tab, once closed the window with its log: only the close box,
# the menu and Alt+F4 close it now.
drive key 1021 27 && drive key 1022 13 && ok "Escape and Enter leave the window open" ||
  fail "Escape or Enter closed the window"
expect_eq "tab 1 hides the summary view" "$(drive visible 1020)" "0"
for size in "1100 800" "900 700"; do
  out=$(drive resize $size) && ok "layout after resizing to $size ($out)" || fail "layout after resizing to $size"
done
shot build/e2e-en-detail.png
drive tab 0
expect_eq "tab 0 shows the summary view again" "$(drive visible 1020)" "1"

drive command 32788
expect_eq "back to Chinese" "$(drive title)" "Korvel一键修复工具v3.627"
expect_eq "environment panel back in Chinese" "$(drive text 1028)" "$env_zh"

drive close >/dev/null || fail "window still open"
wait_app_exit || fail "process still running after close"

echo "== e2e: N4 Repair"
start_app "$exe_test"
wait_startup || fail "start-up did not finish"
# The wizard's stand-in inside an SDK package that the program's own zip component packed,
# in the data folder where the repair looks first; no runtime is installed in this prefix.
rm -rf "$c/contract/fakes/DrvPilot3.calls" "$c/e2e_sdk"
mkdir -p "$c/e2e_sdk/sdk/drivers/x64" "$c/contract/fakes" "$c/ProgramData/korvel/RepairLog/N5/Mendaro"
wine_codesign "$root/build/win64/fakes/DrvPilot3.exe" "$c/e2e_sdk/sdk/drivers/x64/DrvPilot3.exe" ||
  fail "signing the wizard stand-in"
echo "Norva4 SDK (test)" >"$c/e2e_sdk/sdk/readme.txt"
wine_run "$root/build/win64/bin/e2e_zip.exe" 'C:\e2e_sdk' \
  'C:\ProgramData\korvel\RepairLog\N5\Mendaro\norva4_drivers_v5.3.0.0_cn.zip' >/dev/null ||
  fail "packing the test SDK"
drive command 1019
# A second click while the first repair runs is refused with one line, and the first one goes
# on. The click is made once the first has run the wizard's uninstall and waits its 2 s before
# the install (the detail view shows the one step and not yet the next).
in_pause=""
for i in $(seq 1 200); do
  n4_now=$(drive text 1021)
  if grep -qF "[2/3] DrvPilot3" <<<"$n4_now" && ! grep -qF "[3/3] DrvPilot3" <<<"$n4_now"; then in_pause=1; break; fi
  sleep 0.05
done
[ -n "$in_pause" ] && ok "the first repair is between the wizard's runs" || fail "the first repair was not seen in its pause"
drive command 1019
refused=""
for i in $(seq 1 20); do
  drive text 1020 | grep -q "另一项修复正在进行，请稍候" && { refused=1; break; }
  sleep 0.25
done
[ -n "$refused" ] && ok "a second repair is refused while one runs" || fail "no refusal line for the second click"
n4_done=""
for i in $(seq 1 120); do
  if drive text 1020 | grep -q "Norva4驱动修复成功"; then n4_done=1; break; fi
  drive text 1020 | grep -q "Norva4驱动修复失败" && break
  sleep 0.5
done
[ -n "$n4_done" ] && ok "N4 Repair ends with its success line" || fail "N4 Repair: $(drive text 1020 | tail -3)"
n4_detail=$(drive text 1021)
for step in "[1/3] pnputil" "[2/3] DrvPilot3 隐式卸载 (/uninstall /nogui)" "[3/3] DrvPilot3 隐式安装 (/install /nogui)" \
            "Norva4 SDK 解压完成" "Norva4驱动修复完成"; do
  grep -qF -- "$step" <<<"$n4_detail" && ok "N4 detail line: $step" || fail "N4 detail line missing: $step"
done
calls=$(tr -d '\r' <"$c/contract/fakes/DrvPilot3.calls" 2>/dev/null | sed -E 's/^"[^"]*" //' || true)
expect_eq "wizard runs: uninstall, then install" "$(printf '%s' "$calls" | tr '\n' '|')" "/uninstall /nogui|/install /nogui"
[ -f "$c/ProgramData/korvel/RepairLog/N5/Mendaro/norva4_sdk/sdk/drivers/x64/DrvPilot3.exe" ] &&
  ok "SDK unpacked into its own sub-folder" || fail "SDK not in norva4_sdk"
shot build/e2e-n4-zh.png

drive close && ok "window closed" || fail "window still open"
wait_app_exit && ok "process ended" || fail "process still running after close"

echo "== e2e: occupancy detection"
# Two programs hold a dongle (a file behind a dongle's DOS name); the command finds both by
# the full scan (neither has a known holder's name) and asks per holder: No, then Yes.
mkdir -p "$WINEPREFIX/drive_c/e2e"
: >"$WINEPREFIX/drive_c/e2e/n5.bin"
cp -f "$root/build/win64/fakes/dongleholder.exe" "$WINEPREFIX/drive_c/e2e/lockreader.exe"
cp -f "$root/build/win64/fakes/dongleholder.exe" "$WINEPREFIX/drive_c/e2e/lockwatch.exe"
rm -f "$WINEPREFIX"/drive_c/e2e/*.pid
# The dongle's DOS name lives as long as the program that made it: a third program, which holds
# nothing, keeps it, so that ending either holder leaves the dongle (and the other holder) there.
cp -f "$root/build/win64/fakes/dongleholder.exe" "$WINEPREFIX/drive_c/e2e/lockname.exe"
wine_run 'C:\e2e\lockname.exe' \
  link 'USB#VID_2E7B&PID_0055#e2e5#{a5dcbf10-6530-11d2-901f-00c04fb951ed}' '\??\C:\e2e\n5.bin' \
  pidfile 'C:\e2e\n.pid' seconds 300 >/dev/null 2>&1 &
namer=$!
for i in $(seq 1 100); do [ -s "$WINEPREFIX/drive_c/e2e/n.pid" ] && break; sleep 0.1; done
wine_run 'C:\e2e\lockreader.exe' open 'C:\e2e\n5.bin' pidfile 'C:\e2e\a.pid' seconds 300 >/dev/null 2>&1 &
holder_a=$!
wine_run 'C:\e2e\lockwatch.exe' open 'C:\e2e\n5.bin' pidfile 'C:\e2e\b.pid' seconds 300 >/dev/null 2>&1 &
holder_b=$!
for i in $(seq 1 100); do
  [ -s "$WINEPREFIX/drive_c/e2e/a.pid" ] && [ -s "$WINEPREFIX/drive_c/e2e/b.pid" ] && break
  sleep 0.1
done
pid_a=$(cat "$WINEPREFIX/drive_c/e2e/a.pid" 2>/dev/null || echo none)
pid_b=$(cat "$WINEPREFIX/drive_c/e2e/b.pid" 2>/dev/null || echo none)
export LANG=zh_CN.UTF-8
start_app
# Nothing listens on the test hosts: the start-up ends at once (no installer at hand, so no
# question), and the command runs on a quiet window.
wait_startup || fail "start-up did not finish"
drive click 1015
# One question per holder (a task dialog): its buttons are 1000 + their place, here "Close the
# dongle handle", "End process", "Keep" (no service runs in either).
first_box=$(drive box-all "占用检测无驱锁" || true)
[[ "$first_box" == *"进程PID："*"关闭加密锁句柄"*"结束进程"*"保留"* ]] && ok "a question for the first holder" || fail "first box: '$first_box'"
[[ "$first_box" == *"请先保存它的工作"* ]] && ok "the question warns before a handle is closed" || fail "no warning in '$first_box'"
shot build/e2e-occupancy-question.png
drive box-answer "占用检测无驱锁" 1002 >/dev/null && ok "first holder: Keep" || fail "could not answer Keep"
second_box=$(drive box-all "占用检测无驱锁" || true)
drive box-answer "占用检测无驱锁" 1001 >/dev/null && ok "second holder: End process" || fail "could not answer End process"
drive wait-enabled 1015 && ok "the button is enabled again" || fail "1015 stays disabled"
detail=$(drive text 1021 || true)
summary=$(drive text 1020 || true)
[[ "$detail" == *"[保留] 未做任何更改"* ]] && ok "kept line" || fail "no kept line"
[[ "$detail" == *"[确定] 已结束进程 "* ]] && ok "ended line" || fail "no ended line"
[[ "$detail" == *"句柄对象路径：\\??\\C:\\e2e\\n5.bin"* ]] && ok "handle path shown" || fail "handle path missing"
# Looked again: the kept holder still holds the dongle, and the summary says so and by whom.
[[ "$summary" == *"[保留] "*"仍占用"* ]] && ok "the summary names the kept holder" || fail "summary: '$summary'"
[[ "$summary" == *"重新检测："*"仍被 lock"* ]] && ok "the summary says still held after the end" || fail "summary: '$summary'"
ended=""
[[ "$second_box" == *"进程PID：$pid_a"$'\n'* ]] && ended=a
[[ "$second_box" == *"进程PID：$pid_b"$'\n'* ]] && ended=b
if [ "$ended" == a ]; then ended_pid=$holder_a; kept_pid=$holder_b; else ended_pid=$holder_b; kept_pid=$holder_a; fi
# The termination is asynchronous: its end is waited for (10 s at most), not assumed.
gone=""
if [ -n "$ended" ]; then
  for i in $(seq 1 100); do kill -0 "$ended_pid" 2>/dev/null || { gone=1; break; }; sleep 0.1; done
fi
[ -n "$gone" ] && ok "the holder answered End process has ended" || fail "the holder answered End process still runs ($ended)"
kill -0 "$kept_pid" 2>/dev/null && ok "the holder answered Keep still runs" || fail "the holder answered Keep has ended"
shot build/e2e-occupancy-result.png
drive close >/dev/null || fail "window still open"
wait_app_exit || fail "process still running after close"
# The same holder in the English window: the question has no Chinese, and Keep says so in the
# summary. (Closing the handle is the contract suite's and the command line's case: one run here
# saw the Wine server crash right after the window closed a handle, which they never showed.)
export LANG=en_US.UTF-8
start_app
wait_startup || fail "en: start-up did not finish"
drive click 1015
en_box=$(drive box-all "Dongle Occupation" || true)
[[ "$en_box" == *"Close the dongle handle"*"End process"*"Keep"* ]] && ok "en: the question and its buttons" || fail "en box: '$en_box'"
printf '%s' "$en_box" | python3 -c 'import sys; t=sys.stdin.read(); sys.exit(1 if any(0x4e00 <= ord(c) <= 0x9fff or 0x3000 <= ord(c) <= 0x303f or 0xff00 <= ord(c) <= 0xffef for c in t) else 0)' &&
  ok "en: no Chinese in the question" || fail "en: Chinese in the question: '$en_box'"
shot build/e2e-occupancy-question-en.png
drive box-answer "Dongle Occupation" 1002 >/dev/null && ok "en: Keep" || fail "en: could not answer"
drive wait-enabled 1015 || fail "en: 1015 stays disabled"
en_summary=$(drive text 1020 || true)
[[ "$en_summary" == *"[Kept] "*" still holds "*"; nothing was changed"* ]] && ok "en: the kept holder in the summary" || fail "en summary: '$en_summary'"
kill -0 "$kept_pid" 2>/dev/null && ok "en: the kept holder still runs" || fail "en: the holder has ended"
shot build/e2e-occupancy-result-en.png
drive close >/dev/null || fail "en: window still open"
wait_app_exit || fail "en: process still running after close"
kill "$holder_a" "$holder_b" "$namer" 2>/dev/null || true
# wine_run is a function, so those pids are its subshells: the holders themselves are found by
# name among this prefix's processes (never the machine's: another checkout's programs may
# have the same names), ended, and their end is waited for (10 s at most), so that no later
# scenario finds them.
kill $(prefix_pgrep 'e2e.lock(reader|watch|name)\.exe') 2>/dev/null || true
for i in $(seq 1 100); do prefix_pgrep 'e2e.lock(reader|watch|name)\.exe' >/dev/null || break; sleep 0.1; done
prefix_pgrep 'e2e.lock(reader|watch|name)\.exe' >/dev/null && fail "the occupancy holders did not end"

echo "== e2e: broken PC (a Norva5 dongle, no runtime), English then Chinese"
# The local HTTPS server of the contract suite for "localhost" (a test CA this prefix trusts)
# with the signed stand-ins of the maker's installer and uninstaller (runtime.sh); the cloud
# endpoints are not served yet. Windows 10: the repair asks no Windows 7 questions.
source "$root/tests/contract/wine/http.sh"
source "$root/tests/contract/wine/runtime.sh"
wine_run winecfg -v win10 >/dev/null 2>&1
data="$WINEPREFIX/drive_c/ProgramData/korvel/RepairLog/N5/Mendaro"
plug_norva5 e2e6 c 600
holder_c=$holder_pid
broken_report() {  # language tag, report lines
  local report
  report=$(view_lines 1020 | sed -E 's/^\[1\] Korvel\(Dravik\) Norva5\(Norva-5\).*$/[1] Norva5 dongle/' | head -4)
  expect_lines "$1: broken PC report" "$report" "$2"
}
prompt_check() {  # language tag, the prompt's three texts
  local prompt
  prompt=$(drive box-item "检测到加密锁" 1023 || true)
  [[ "$prompt" == "已检测到 $2"*"是否执行 '$3' 解决$4问题？" ]] && ok "$1: the dongle prompt proposes the repair" ||
    fail "$1: prompt text '$prompt'"
}
export LANG=en_US.UTF-8
start_app
prompt_check en "Norva5 lock" "One-Click Repair" "Norva5 dongle"
shot build/e2e-startup-broken-en.png
drive box-answer "检测到加密锁" 1025 >/dev/null && ok "en: prompt answered No" || fail "en: could not answer the prompt"
wait_startup || fail "en: start-up did not finish"
broken_report en 'Dongle list:
[1] Norva5 dongle
Warning: Korvel domain check has failures
KV installer is ready'
expect_no_chinese "en: broken PC"
drive close >/dev/null || fail "en: window still open"
wait_app_exit || fail "en: process still running after close"

export LANG=zh_CN.UTF-8
start_app
prompt_check zh "Norva5加密锁" "一键修复" "Norva5加密狗"
shot build/e2e-startup-broken-zh.png
drive box-answer "检测到加密锁" 1024 >/dev/null && ok "zh: prompt answered Yes" || fail "zh: could not answer the prompt"
broken_report zh '列举锁信息：
[1] Norva5 dongle
异常：Korvel域名检查存在异常项
kv 安装包初始化完成'
# The repair the question started keeps its button off until it ends.
expect_eq "zh: N5 Repair disabled while the repair from the question runs" "$(drive enabled 1001)" "0"
n5_done=""
for i in $(seq 1 120); do
  summary=$(drive text 1020)
  if grep -q "Norva5修复成功" <<<"$summary"; then n5_done=1; break; fi
  grep -q "Norva5修复失败" <<<"$summary" && break
  sleep 1
done
[ -n "$n5_done" ] && ok "zh: the repair from the question ends with Norva5修复成功" ||
  { fail "zh: N5 repair: $(drive text 1020 | tail -3)"; shot build/e2e-startup-broken-failed-zh.png; }
drive wait-enabled 1001 && ok "zh: N5 Repair enabled again after the repair" || fail "zh: 1001 stays disabled"
shot build/e2e-startup-broken-repaired-zh.png
drive close >/dev/null || fail "zh: window still open"
wait_app_exit || fail "zh: process still running after close"
kill "$holder_c" 2>/dev/null || true
rm -f "$data/korvel_installer_pub_2.8.0.1.exe"

echo "== e2e: N5 Repair"
# A Windows 10 PC without the runtime: no Windows 7 question; the signed installer stand-in
# waits in the data folder and brings the test service.
wine_run winecfg -v win10 >/dev/null 2>&1
data="$c/ProgramData/korvel/RepairLog/N5/Mendaro"
mkdir -p "$data" "$c/contract/fakes"
rm -f "$c/contract/fakes/korvel_installer.calls"
printf 'exit=0\r\n' >"$c/contract/fakes/korvel_installer.ini"
wine_codesign "$root/build/win64/fakes/korvel_installer_pub.exe" "$data/korvel_installer_pub_2.8.0.1.exe" ||
  fail "signing the installer stand-in"
service_state() { wine_run sc query "Korvel Service" 2>/dev/null | tr -d '\r' | grep -o 'STATE *: *[0-9]*' | grep -o '[0-9]*$'; }
n5_repair() {  # success pair, failure pair, screenshot
  local i done=""
  drive click 1001
  for i in $(seq 1 360); do
    if drive text 1020 | grep -qF "$1"; then done=1; break; fi
    drive text 1020 | grep -qF "$2" && break
    sleep 0.5
  done
  [ -n "$done" ] && ok "N5 Repair ends with '$1'" || fail "N5 Repair: $(drive text 1020 | tail -3)"
  expect_eq "Korvel Service runs after the repair" "$(service_state)" "4"
  shot "$3"
}
start_app "$exe_test"
wait_startup || fail "start-up did not finish"
# A manual install that fails gives back the controls it took, like every other job.
printf 'exit=5\r\n' >"$c/contract/fakes/korvel_installer.ini"
drive command 32780
failed=""
for i in $(seq 1 120); do
  if drive text 1021 | grep -qF "错误码: 5,安装文件丢失"; then failed=1; break; fi
  sleep 0.5
done
[ -n "$failed" ] && ok "the failing manual install shows the installer's code" || fail "manual install: $(drive text 1021 | tail -3)"
drive wait-enabled 1007 && ok "the main controls come back after a failed manual install" ||
  fail "1007 stays disabled after a failed manual install"
printf 'exit=0\r\n' >"$c/contract/fakes/korvel_installer.ini"
rm -f "$c/contract/fakes/korvel_installer.calls"
n5_repair "Norva5修复成功" "Norva5修复失败" build/e2e-n5-zh.png
n5_detail=$(drive text 1021)
for step in "一键修复Norva5：" "当前系统未判定为需打 SHA-2 补丁的系统，已跳过补丁步骤" "安装 kv 前检查 vlock/vguard：" \
            "Tessium用户工具安装成功！" "一键修复Norva5完成，Korvel Service 已运行"; do
  grep -qF -- "$step" <<<"$n5_detail" && ok "N5 detail line: $step" || fail "N5 detail line missing: $step"
done
expect_eq "the installer ran once, silently" \
  "$(tr -d '\r' <"$c/contract/fakes/korvel_installer.calls" 2>/dev/null | sed -E 's/^"[^"]*" //' | tr '\n' '|' || true)" "/S|"
grep -qF "已修复：Korvel Service：正在运行" <<<"$(drive text 1020)" && ok "N5 Repair's verdict line in the summary" ||
  fail "no verdict line: $(drive text 1020 | tail -4)"
# No installer at hand and none to be had (the tools page gone): one line that says what to
# do, then the failure pair; no Winsock reset, no second round.
mv -f "$data/korvel_installer_pub_2.8.0.1.exe" "$root/build/wine/e2e-installer.away"
mv -f "$http_dir/docroot/tools.html" "$root/build/wine/e2e-tools.html.away"
drive wait-enabled 1001 >/dev/null
drive click 1001
failed=""
for i in $(seq 1 240); do drive text 1020 | grep -qF "Norva5修复失败" && { failed=1; break; }; sleep 0.5; done
[ -n "$failed" ] && ok "no installer: N5 Repair ends with the failure pair" || fail "no installer: $(drive text 1020 | tail -3)"
grep -qF "下载 Tessium用户工具（korvel_installer_pub_*.exe），放到本程序所在的文件夹" <<<"$(drive text 1020)" &&
  ok "no installer: the instruction line is in the summary" || fail "no installer: no instruction line in the summary"
grep -qiF "winsock" <<<"$(drive text 1021)" && fail "no installer: a Winsock reset was tried" || ok "no installer: no Winsock reset"
shot build/e2e-n5-no-installer-zh.png
mv -f "$root/build/wine/e2e-installer.away" "$data/korvel_installer_pub_2.8.0.1.exe"
mv -f "$root/build/wine/e2e-tools.html.away" "$http_dir/docroot/tools.html"
drive wait-enabled 1001 >/dev/null
drive close >/dev/null || fail "window still open"
wait_app_exit || fail "process still running after close"

echo "== e2e: the command line's repair on the same PC: plan, verdicts, exit code"
# The service stopped is the finding; the same detectors read it again after the repair.
cli_repair() {  # case, expected exit code, expected verdict of the service
  wine_run sc stop "Korvel Service" >/dev/null 2>&1 || true
  sleep 3
  local code=0
  timeout 300 "$WINE64" "$exe_test" --repair n5 --yes --json >"build/e2e-cli-repair-$1.json" 2>/dev/null 9>&- || code=$?
  expect_eq "--repair n5 --yes ($1): exit code" "$code" "$2"
  expect_eq "--repair n5 --yes ($1): plan and the service's verdict" "$(python3 -c '
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
f = doc["findings"]
steps = [s["step"] for s in f.get("planSteps", [])]
verdicts = {v["finding"]: v["verdict"] for v in f.get("verification", [])}
print(("plan" if "install-runtime" in steps else "noplan") + " " + verdicts.get("service", "none"))
' "build/e2e-cli-repair-$1.json" 2>&1)" "plan $3"
}
cli_repair fixed 0 fixed
# A service that will not start whatever the repair does: its program is gone meanwhile.
mv -f "$c/windows/system32/korvelsvc.exe" "$root/build/wine/e2e-korvelsvc.away"
cli_repair notfixed 1 notFixed
mv -f "$root/build/wine/e2e-korvelsvc.away" "$c/windows/system32/korvelsvc.exe"
wine_run sc start "Korvel Service" >/dev/null 2>&1 || true

echo "== e2e: English PC"
export LANG=en_US.UTF-8
start_app
expect_eq "English title from the automatic decision" "$(drive title)" "Korvel Mendaro v3.627"
first=$(drive text 1021 | head -1)
[[ "$first" == *"userUI=0409"*"-> English" ]] && ok "decision line says English" || fail "decision line: '$first'"
wait_startup || fail "start-up did not finish"
drive close >/dev/null || fail "window still open"
wait_app_exit || fail "process still running after close"
# The runtime is in place now: the repair installs over it and the service runs again.
start_app "$exe_test"
wait_startup || fail "start-up did not finish"
n5_repair "Norva5 repair succeeded" "Norva5 repair failed" build/e2e-n5-en.png
expect_no_chinese "N5 Repair in English"

echo "== e2e: closing while N5 Repair runs"
# The close asks first; on Yes the window goes and the process ends only once the repair
# has finished, leaving the runtime whole.
repairs_done() { grep -raF -- "[N5ProOneClickRepairNorva5Full] done service running" "$c/ProgramData/korvel/RepairLog" | wc -l; }
done_before=$(repairs_done)
# The installer stand-in works 8 s: the close comes once it has been started, so the repair is
# known to be under way (between its uninstall and its install) when the window is closed.
rm -f "$c/contract/fakes/korvel_installer.calls"
printf 'exit=0\r\ndelay=8000\r\n' >"$c/contract/fakes/korvel_installer.ini"
drive click 1001
started=""
for i in $(seq 1 600); do [ -s "$c/contract/fakes/korvel_installer.calls" ] && { started=1; break; }; sleep 0.1; done
[ -n "$started" ] && ok "the repair has started the installer" || fail "the installer was not started within 60 s"
drive close >/dev/null 2>&1 || true  # the window stays while the question is open
close_box=$(drive box-text "Korvel Mendaro v3.627" || true)
[[ "$close_box" == *"An operation is still running."* ]] && ok "closing during the repair asks first" ||
  fail "close question: '$close_box'"
drive box-answer "Korvel Mendaro v3.627" 6 >/dev/null && ok "close confirmed" || fail "could not answer Yes"
ended=""
for i in $(seq 1 360); do
  kill -0 "$app_pid" 2>/dev/null || { ended=1; break; }
  sleep 0.5
done
[ -n "$ended" ] && ok "the process ends once the repair has finished" || fail "process still running 180 s after the close"
expect_eq "the repair went on to its end after the close" "$(repairs_done)" "$((done_before + 1))"
expect_eq "Korvel Service runs after the repair finished in the background" "$(service_state)" "4"
printf 'exit=0\r\n' >"$c/contract/fakes/korvel_installer.ini"

echo "== e2e: healthy PC (runtime and service, a Norva5 dongle, every endpoint answering)"
# The endpoints' ping path is a file of the test server's document folder; the runtime the
# repair above installed stays, installed once more by the stand-in.
printf '{"result":"SUCCESS","msg":"ok"}' >"$http_dir/docroot/ping.do"
wine_run "$root/build/win64/fakes/korvel_installer_pub.exe" /S >/dev/null 2>&1 || fail "stand-in runtime install"
plug_norva5 e2e7 d 300
holder_d=$holder_pid
healthy_ms=()
healthy_run() {  # language tag, report lines, service line start, endpoint summary line
  local t0 t1 t2 report watcher ready=build/wine/e2e-watch.ready
  # Process start to the start-up result, without start_app's pause for the first paint. Two
  # marks for the end in the same run: a watcher started before the program (checking every
  # 5 ms: the figure), and the three driver calls one after the other that the test has
  # always used (their own process starts and 100 ms polls are in it: an upper bound).
  rm -f "$ready"
  drive watch-enabled "$(winepath_w "$ready")" 1001 1019 >build/wine/e2e-watch.out &
  watcher=$!
  for i in $(seq 1 300); do [ -f "$ready" ] && break; sleep 0.05; done
  [ -f "$ready" ] || fail "$1: the watcher did not start"
  t0=$(date +%s%N)
  wine_run "$exe" >/dev/null 2>>"$root/build/e2e-app-stderr.log" &
  app_pid=$!
  drive wait || fail "$1: the main window did not appear"
  wait_startup || fail "$1: start-up did not finish"
  t2=$(date +%s%N)
  wait "$watcher" || fail "$1: the watcher saw no start-up result"
  t1=$(( $(tr -dc 0-9 <build/wine/e2e-watch.out) * 1000000 ))
  sleep 1  # the paint, before anything is read or photographed
  healthy_ms+=("$1 $(( (t1 - t0) / 1000000 )) $(( (t2 - t0) / 1000000 ))")
  echo "e2e: $1: start-up result $(( (t1 - t0) / 1000000 )) ms after the start (the driver calls one after the other: $(( (t2 - t0) / 1000000 )) ms)"
  # Where the examination's time went: its own line of milliseconds per step.
  echo "e2e: $1: $(view_lines 1021 | grep -E '^(启动各步耗时|Start-up steps)' | tail -1)"
  report=$(view_lines 1020 | sed -E 's/^\[1\] Korvel\(Dravik\) Norva5\(Norva-5\).*$/[1] Norva5 dongle/')
  expect_lines "$1: healthy PC report, no question" "$report" "$2"
  # The detail view in the interface language: the service runs, every endpoint answered.
  view_lines 1021 | grep -q "^$3" && ok "$1: service line" ||
    fail "$1: service line: $(view_lines 1021 | grep '^⑥' || true)"
  view_lines 1021 | grep -q "^$4" && ok "$1: endpoints line" ||
    fail "$1: endpoints line: $(view_lines 1021 | grep -i '域名检查完成\|Domain check completed' || true)"
  expect_eq "$1: update button hidden" "$(drive visible 1029)" "0"
  [ "$1" == en ] && expect_no_chinese "en: healthy PC start-up"
  shot "build/e2e-startup-healthy-$1.png"
  drive close >/dev/null || fail "$1: window still open"
  wait_app_exit || fail "$1: process still running after close"
}
# The benchmark (bench/wine/healthy_startup.sh) starts the healthy PC more times, alternating
# the languages, and takes the medians; the test run starts it once per language.
for i in $(seq 1 "${MENDARO_E2E_HEALTHY_RUNS:-1}"); do
  export LANG=zh_CN.UTF-8
  healthy_run zh '列举锁信息：
[1] Norva5 dongle
初始化已完成' "⑥ Korvel Service：运行正常，启动类型为" "域名检查完成：全部正常$"
  export LANG=en_US.UTF-8
  healthy_run en 'Dongle list:
[1] Norva5 dongle
Initialization completed' "⑥ Korvel Service: running, start type " "Domain check completed: all OK$"
done
if [ -n "${MENDARO_E2E_HEALTHY_ONLY:-}" ]; then
  printf '%s\n' "${healthy_ms[@]}" | python3 -c '
import statistics, sys
runs = {}
for line in sys.stdin:
    lang, ms, seq = line.split()
    runs.setdefault(lang, ([], []))
    runs[lang][0].append(int(ms))
    runs[lang][1].append(int(seq))
for lang, (ms, seq) in runs.items():
    print("e2e: healthy start-up %s: runs %s ms, median %d ms (the driver calls one after the other: runs %s ms, median %d ms)"
          % (lang, " ".join(map(str, ms)), statistics.median(ms), " ".join(map(str, seq)), statistics.median(seq)))'
  kill "$holder_d" 2>/dev/null || true
  contract_cleanup_http
  exit "$([ "$failures" -eq 0 ] && echo 0 || echo 1)"
fi

echo "== e2e: diagnostic commands on the healthy PC"
# A view's non-empty lines (its text ends in a line break), and those after the first n.
view_text() { view_lines "$1" | sed '/^$/d'; }
lines_after() { view_text "$1" | tail -n +"$(( $2 + 1 ))"; }
export LANG=zh_CN.UTF-8
start_app
wait_startup || fail "diagnostics: start-up did not finish"
# List Dongle Info runs on the window's own thread: its lines are there once the click returns.
before=$(view_text 1020 | wc -l)
before_detail=$(view_text 1021 | wc -l)
drive click 1016
one_dongle='s/^\[1\] Korvel\(Dravik\) Norva5\(Norva-5\)智能狗,有驱型  （VID_2E7B&PID_0055#）$/[1] Norva5 dongle/'
expect_lines "List Dongle Info: the dongle in the summary (Chinese)" "$(lines_after 1020 "$before" | sed -E "$one_dongle")" \
  '[1] Norva5 dongle'
# A Norva5 dongle alone: no family of another library gets a section.
expect_lines "List Dongle Info: the listing in the detail view (Chinese)" \
  "$(lines_after 1021 "$before_detail" | sed -E "$one_dongle")" '=================列举锁信息：=================
[1] Norva5 dongle
===========设备状态（Windows 报告）：============
系统中没有已知的加密锁设备（当前或以前插过的）
========================================
========================================'
expect_eq "List Dongle Info gives its button back" "$(drive enabled 1016)" "1"
shot build/e2e-list-dongles-zh.png

# Collect Logs: a folder and its zip beside the program, the final line in the summary.
rm -rf "$root"/build/win64/e2e/SystemInfo_* "$root"/build/win64/e2e/Mendaro_SystemInfo_*.zip
drive click 1014
drive wait-enabled 1014 && ok "Collect Logs gives its button back" || fail "1014 stays disabled"
collect_summary=$(view_lines 1020)
expect_has "Collect Logs final line" "$collect_summary" "系统信息收集完成！"
zips=( "$root"/build/win64/e2e/Mendaro_SystemInfo_*.zip )
folders=( "$root"/build/win64/e2e/SystemInfo_*/ )
if [ -f "${zips[0]}" ] && [ -d "${folders[0]}" ]; then
  ok "Collect Logs: folder and zip beside the program"
  stamp=$(basename "${folders[0]}")
  expect_eq "the zip is named after the folder" "$(basename "${zips[0]}")" "Mendaro_$stamp.zip"
  LC_ALL=C.UTF-8 python3 - "${zips[0]}" "$stamp" <<'PY' && ok "the zip holds the folder's summary" || fail "zip contents"
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
sys.exit(0 if any(n.startswith(sys.argv[2] + "/") for n in names) and len(names) > 1 else 1)
PY
  # The window's collection writes the support page too, at the top of the zip's folder.
  LC_ALL=C.UTF-8 python3 - "${zips[0]}" "$stamp" <<'PY' && ok "the window's zip opens with index.html" || fail "no index.html in the window's zip"
import sys, zipfile
sys.exit(0 if sys.argv[2] + "/index.html" in zipfile.ZipFile(sys.argv[1]).namelist() else 1)
PY
  /usr/bin/python3 tests/e2e/support_page_check.py "${folders[0]}index.html" --lang zh-CN --links-in "${folders[0]}" &&
    ok "the window's support page is well-formed, inert, its links resolve" || fail "the window's support page check failed"
  expect_has "the archive's path in the detail view" "$(view_lines 1021)" \
    "压缩包: Z:$(printf '%s' "$root/build/win64/e2e/Mendaro_$stamp.zip" | tr / '\\')"
else
  fail "Collect Logs: no folder/zip ($(ls "$root/build/win64/e2e"))"
fi
shot build/e2e-collect-logs-zh.png
rm -rf "$root"/build/win64/e2e/SystemInfo_* "$root"/build/win64/e2e/Mendaro_SystemInfo_*.zip

# Domain Network Check: the six endpoints against the local server, then the final line; the
# same lines again after a switch to English.
domain_check() {
  before=$(view_text 1021 | wc -l)
  drive click 1017
  drive wait-enabled 1017 && ok "Domain Network Check gives its button back" || fail "1017 stays disabled"
  domain=$(lines_after 1021 "$before" | grep -E '^(=+域名网络检查：=+|\[域名检查\].*|域名检查完成.*)$')
}
domain_check
# Wine's TLS layer has once failed one of the six handshakes with SEC_E_INTERNAL_ERROR
# (0x80090304) in this scenario, and never in 80 rounds of the same check run on their own
# (the Wine notes). Such a round is shown with the evidence and asked once more; a second
# failure fails.
if grep -q 'win32=2148074244' <<<"$domain"; then
  echo "e2e: note: a TLS handshake failed inside Wine (0x80090304); the server's log and the program's TLS errors:"
  cat "$http_dir/tls.log" 2>/dev/null || true
  grep -i 'gnutls\|tls' build/e2e-app-stderr.log | tail -5 || true
  echo "e2e: note: Domain Network Check asked once more"
  domain_check
fi
expect_lines "Domain Network Check: every endpoint answered (Chinese)" "$domain" '================域名网络检查：=================
[域名检查] 账号登录 (localhost) 正常
[域名检查] 云锁 (localhost) 正常
[域名检查] 软锁 (localhost) 正常
[域名检查] 更新服务 (localhost) 正常
[域名检查] 时钟同步 (localhost) 正常
[域名检查] 硬件锁 (localhost) 正常
域名检查完成：全部正常'
expect_eq "Domain Network Check: final line (Chinese)" "$(view_text 1020 | tail -1)" "域名网络检查完成"
shot build/e2e-domain-check-zh.png
drive command 32789
expect_eq "Domain Network Check: final line (English)" "$(view_text 1020 | tail -1)" "Domain network check completed"
expect_eq "Domain Network Check: the last result line (English)" \
  "$(view_lines 1021 | grep -E '^Domain check completed' | tail -1)" "Domain check completed: all OK"
shot build/e2e-domain-check-en.png
expect_no_chinese "diagnostics switched to English"
drive close >/dev/null || fail "diagnostics: window still open"
wait_app_exit || fail "diagnostics: process still running after close"

echo "== e2e: English PC, every diagnostic one after the other"
# An English user's round: the start-up, List Dongle Info, the domain check, Collect Logs, the
# SHA-2 test and Detect Occupancy, each photographed; then neither view may show Chinese.
export LANG=en_US.UTF-8
start_app
wait_startup || fail "en round: start-up did not finish"
shot build/e2e-en-round-startup.png
drive click 1016
expect_eq "en round: List Dongle Info gives its button back" "$(drive enabled 1016)" "1"
expect_has "en round: the listing's title in English" "$(view_lines 1021)" "==============Dongle list:=============="
shot build/e2e-en-round-list-dongles.png
drive click 1017
drive wait-enabled 1017 && ok "en round: domain check ended" || fail "en round: 1017 stays disabled"
expect_eq "en round: domain check final line" "$(view_text 1020 | tail -1)" "Domain network check completed"
shot build/e2e-en-round-domain-check.png
rm -rf "$root"/build/win64/e2e/SystemInfo_* "$root"/build/win64/e2e/Mendaro_SystemInfo_*.zip
drive click 1014
drive wait-enabled 1014 && ok "en round: Collect Logs ended" || fail "en round: 1014 stays disabled"
round_detail=$(view_lines 1021)
for stage in "[30%] Exporting event logs" "[55%] Copying repair logs" "[80%] Packing" "Log archive created."; do
  expect_has "en round: Collect Logs stage line" "$round_detail" "$stage"
done
expect_has "en round: Collect Logs final line" "$(view_lines 1020)" "System information collected"
shot build/e2e-en-round-collect-logs.png
rm -rf "$root"/build/win64/e2e/SystemInfo_* "$root"/build/win64/e2e/Mendaro_SystemInfo_*.zip
drive click 1007 5
expect_eq "en round: the test button shown" "$(drive visible 1012)" "1"
drive click 1012
drive wait-enabled 1012 && ok "en round: SHA-2 test ended" || fail "en round: 1012 stays disabled"
expect_has "en round: SHA-2 test start line" "$(view_lines 1020)" \
  "======== SHA-2 patch repair test started (see win7log.txt) ========"
shot build/e2e-en-round-sha2-test.png
drive click 1015
drive wait-enabled 1015 && ok "en round: Detect Occupancy ended" || fail "en round: 1015 stays disabled"
expect_has "en round: Detect Occupancy result" "$(view_lines 1021)" "No Korvel dongle occupation found"
shot build/e2e-en-round-occupancy.png
expect_no_chinese "en round"
drive tab 1
shot build/e2e-en-round-detail.png
drive close >/dev/null || fail "en round: window still open"
wait_app_exit || fail "en round: process still running after close"

echo "== e2e: device health (a USB device whose descriptors could not be read), Chinese then English"
# What Windows lists when a dongle's enumeration failed, seeded in the registry as the
# contract suite's device_health.sh does (Wine reports no node status): the start-up report
# names it with its remedy and List Dongle Info's device health section shows it, in both
# languages, photographed.
failed_key='HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB\VID_0000&PID_0002'
wine_reg_import "Windows Registry Editor Version 5.00

[$failed_key\\5&DESC&0&4]
\"HardwareID\"=hex(7):55,00,53,00,42,00,5c,00,55,00,4e,00,4b,00,4e,00,4f,00,57,00,4e,00,00,00,00,00
\"DeviceDesc\"=\"Unknown USB Device (Device Descriptor Request Failed)\"
\"Class\"=\"USB\"
\"ClassGUID\"=\"{36fc9e60-c465-11cf-8056-444553540000}\"
\"LocationInformation\"=\"Port_#0004.Hub_#0001\"
"
health_run() {  # language tag, the report's device line, the device health section
  start_app
  wait_startup || fail "$1: device health: start-up did not finish"
  local report
  report=$(view_lines 1020)
  expect_has "$1: device health: the report names the device and its remedy" "$report" "$2"
  grep -qxF -- "$2" <<<"$report" || printf '%s\n' "$report" >&2
  shot "build/e2e-device-health-startup-$1.png"
  local before
  before=$(view_text 1021 | wc -l)
  drive click 1016
  expect_lines "$1: device health: the section of List Dongle Info" \
    "$(lines_after 1021 "$before" | sed -n '/^=*\(设备状态\|Device health\)/,/^=*$/p')" "$3"
  shot "build/e2e-device-health-list-$1.png"
  [ "$1" == en ] && expect_no_chinese "en: device health"
  drive close >/dev/null || fail "$1: device health: window still open"
  wait_app_exit || fail "$1: device health: process still running after close"
}
export LANG=zh_CN.UTF-8
health_run zh '异常：Unknown USB Device (Device Descriptor Request Failed) 状态未知（系统未报告） —— 请拔下它，插到电脑机身上的另一个USB口（不要用Hub或前面板）；当前位置：集线器 1 的端口 4' '===========设备状态（Windows 报告）：============
[1] Unknown USB Device (Device Descriptor Request Failed)：状态未知（系统未报告）（USB\VID_0000&PID_0002\5&DESC&0&4）
    驱动：服务 无/未知，INF 未知，提供商 未知，版本 未知，日期 未知；签名：未检查（未找到驱动目录文件）
    位置：集线器 1 的端口 4；路径 未知；速度 未知；端口供电 未知
    处理：请拔下它，插到电脑机身上的另一个USB口（不要用Hub或前面板）；当前位置：集线器 1 的端口 4
========================================'
export LANG=en_US.UTF-8
health_run en 'Warning: Unknown USB Device (Device Descriptor Request Failed) status unknown (the system did not report it): Unplug it and plug it into another USB port directly on the PC (not a hub or the front panel); now at: port 4 of hub 1' '=Device health (as Windows reports it):=
[1] Unknown USB Device (Device Descriptor Request Failed): status unknown (the system did not report it) (USB\VID_0000&PID_0002\5&DESC&0&4)
    Driver: service none/unknown, INF unknown, provider unknown, version unknown, date unknown; signature: not checked (no catalog found)
    Location: port 4 of hub 1; path unknown; speed unknown; port power unknown
    Remedy: Unplug it and plug it into another USB port directly on the PC (not a hub or the front panel); now at: port 4 of hub 1
========================================'
wine_run reg delete "$failed_key" /f >/dev/null 2>&1 || fail "device health: the seeded device could not be removed"

echo "== e2e: update notice (a newer build on the guide page)"
# The guide page names a newer build on another host (passed over) and one on the help site's
# host; that one is the twin signed by the maker's test signer under the newer version's name.
# The program runs from a copy in the prefix, so that an update never touches the build.
guide="$http_dir/docroot/docs/trouble_shooting/Korvel-Mendaro-user-guide"
mkdir -p "$guide" "$http_dir/docroot/downloads"
cat >"$guide/index.html" <<'HTML'
<html><body><h1>Mendaro user guide</h1>
<p><a href="https://mirror.example.invalid/downloads/Mendaro_x86_v9.000.exe">mirror</a></p>
<p><a href="https://localhost/downloads/Mendaro_x86_v3.700.exe">Download Mendaro v3.700</a></p>
</body></html>
HTML
wine_codesign "$exe" "$http_dir/docroot/downloads/Mendaro_x86_v3.700.exe" || fail "signing the newer build"
# A folder with a "%" and Chinese in its name: no path goes through cmd any more, and the
# new program starts from the shell with its name as it is.
upd="$c/e2e 100%更新"
rm -rf "$upd"
mkdir -p "$upd"
cp -f "$exe" "$upd/Mendaro_x86_v3.627.exe"
rm -f "$data/Mendaro_x86_v3.700.exe" "$data/Mendaro_apply_update.bat" "$data/Mendaro_update_failed.txt"
export LANG=zh_CN.UTF-8
start_app "$upd/Mendaro_x86_v3.627.exe"
wait_startup || fail "update: start-up did not finish"
# The notice follows the start-up result on the window's thread.
for i in $(seq 1 50); do [ "$(drive visible 1029)" == 1 ] && break; sleep 0.1; done
expect_eq "update button shown" "$(drive visible 1029)" "1"
expect_eq "update button enabled" "$(drive enabled 1029)" "1"
expect_has "update notice in the summary" "$(view_lines 1020)" "发现新版本，请点击右下角「更新新版本」按钮进行更新"
update_detail=$(view_lines 1021)
expect_has "the link on the help site's host" "$update_detail" "解析到 Mendaro 下载地址：https://localhost/downloads/Mendaro_x86_v3.700.exe"
expect_has "newer version found" "$update_detail" "检测到 Mendaro 官网新版本（v3.700），当前版本为 v3.627"
cmp -s "$data/Mendaro_x86_v3.700.exe" "$http_dir/docroot/downloads/Mendaro_x86_v3.700.exe" &&
  ok "the newer build downloaded whole into the data folder" || fail "downloaded update differs or is missing"
shot build/e2e-update-notice-zh.png

# Update clicked, and the question answered Yes: the program renames its own file aside,
# writes the checked build under the final name, starts it through the desktop shell and
# ends; the new program deletes the old file when it starts. No batch is left to run later.
update_caption="Korvel一键修复工具v3.627"
click_update() { drive click 1029 >/dev/null 2>&1 & }
click_update
expect_has "the update question" "$(drive box-text "$update_caption" || true)" "发现新版本 v3.700，是否立即更新？"
drive box-answer "$update_caption" 6 >/dev/null && ok "update: answered Yes" || fail "update: could not answer Yes"
wait_app_exit && ok "update: the old program ended" || fail "update: the old program still runs"
new_started=""
for i in $(seq 1 300); do
  prefix_pgrep 'Mendaro_x86_v3.700.exe' >/dev/null && [ ! -e "$upd/Mendaro_x86_v3.627.exe.old" ] && { new_started=1; break; }
  sleep 0.1
done
[ -n "$new_started" ] && ok "update: the new program runs and removed the old file" ||
  fail "update: the new program did not start, or the old file is still there"
cmp -s "$upd/Mendaro_x86_v3.700.exe" "$http_dir/docroot/downloads/Mendaro_x86_v3.700.exe" &&
  ok "update: the new build stands under its final name" || fail "update: no new build under the final name"
[ ! -e "$upd/Mendaro_x86_v3.627.exe" ] && ok "update: the old program is gone" || fail "update: the old program is still there"
leftovers=$(cd "$upd" && ls -A | grep -v '^Mendaro_x86_v3.700.exe$' || true)
expect_eq "update: nothing else left in the program folder" "$leftovers" ""
[ ! -e "$data/Mendaro_apply_update.bat" ] && ok "update: no batch" || fail "update: a batch was written"
[ ! -e "$data/Mendaro_update.lock" ] && ok "update: no lock file" || fail "update: a lock file was left"
if drive wait; then
  ok "update: the new program's window appeared"
  sleep 1
  wait_startup || fail "update: the new program's start-up did not finish"
  shot build/e2e-update-restarted-zh.png
  drive close >/dev/null || fail "update: the new window is still open"
else
  fail "update: no window of the new program"
fi
for i in $(seq 1 100); do prefix_pgrep 'Mendaro_x86_v3.700.exe' >/dev/null || break; sleep 0.1; done

# The new build cannot be put in place (its final name is held open by another program): the
# old program says so, keeps its file and runs on; nothing is started.
export LANG=en_US.UTF-8
rm -rf "$upd"
mkdir -p "$upd"
cp -f "$exe" "$upd/Mendaro_x86_v3.627.exe"
printf 'in use' >"$upd/Mendaro_x86_v3.700.exe"
rm -f "$data/Mendaro_update_failed.txt"
wine_run "$root/build/win64/fakes/dongleholder.exe" open "$(winepath_w "$upd/Mendaro_x86_v3.700.exe")" seconds 600 \
  >/dev/null 2>&1 &
holder_u=$!
start_app "$upd/Mendaro_x86_v3.627.exe"
wait_startup || fail "update refused: start-up did not finish"
for i in $(seq 1 50); do [ "$(drive visible 1029)" == 1 ] && break; sleep 0.1; done
click_update
expect_has "update refused: the question in English" "$(drive box-text "Korvel Mendaro v3.627" || true)" \
  "New version v3.700 found. Update now?"
drive box-answer "Korvel Mendaro v3.627" 6 >/dev/null && ok "update refused: answered Yes" || fail "update refused: could not answer Yes"
# The question box may still be closing when the next one is asked for: wait for the message.
refused_box=""
for i in $(seq 1 50); do
  refused_box=$(drive box-text "Korvel Mendaro v3.627" || true)
  [[ "$refused_box" == *"could not be replaced"* ]] && break
  sleep 0.2
done
expect_has "update refused: said in English" "$refused_box" \
  'The program file could not be replaced; this version was kept: C:\e2e 100%更新\Mendaro_x86_v3.700.exe'
shot build/e2e-update-refused-en.png
drive box-answer "Korvel Mendaro v3.627" 1 >/dev/null && ok "update refused: message closed" || fail "update refused: could not close the message"
kill -0 "$app_pid" 2>/dev/null && ok "update refused: the program runs on" || fail "update refused: the program ended"
[ -e "$upd/Mendaro_x86_v3.627.exe" ] && ok "update refused: the old program is kept" || fail "update refused: the old program is gone"
[ ! -e "$upd/Mendaro_x86_v3.627.exe.old" ] && ok "update refused: nothing set aside" || fail "update refused: the old file is still aside"
expect_no_chinese "update refused"
expect_eq "update refused: the button can be pressed again" "$(drive enabled 1029)" "1"
drive close >/dev/null || fail "update refused: window still open"
wait_app_exit || fail "update refused: process still running after close"
for i in $(seq 1 100); do prefix_pgrep 'Mendaro_x86_v3.627.exe' >/dev/null || break; sleep 0.1; done
kill "$holder_u" 2>/dev/null || true
rm -rf "$guide" "$http_dir/docroot/downloads/Mendaro_x86_v3.700.exe"
kill "$holder_d" 2>/dev/null || true
contract_cleanup_http

if [ "$failures" -ne 0 ]; then
  echo "e2e: $failures check(s) failed" >&2
  exit 1
fi
echo "e2e: all checks passed"
