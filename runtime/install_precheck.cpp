/*
 * Holds the pieces of the one-click runtime repair that stand on their own.
 * StopServiceBeforeInstall runs sc query and reads the state with ParseScState. Depending on that
 * state it may run sc stop, wait and query again, raising the caller's stopPending flag when the
 * service stays in STOP_PENDING. ReportSp1Progress relays SP1 installer progress to a sink, and an
 * atomic flag lets the network repairs run once per process.
 */
#include "runtime/install_precheck.h"

#include <atomic>
#include <cwctype>

#include "core/format.h"
#include "core/process_runner.h"
#include "core/service_control.h"
#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

namespace {
// Process-wide and atomic, so that when two threads race on MarkNetRepairDoneThisRun only one of
// them wins.
std::atomic<bool> g_netRepairDone{false};

// The same characters that \s matches in the pattern ParseScState imitates.
bool Blank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\f' || c == L'\v'; }

bool QueryState(const std::wstring& name, uint32_t* state) {
  std::wstring output;
  // The command's outcome is not checked; empty or unexpected output simply makes ParseScState
  // return false.
  N5ProExecuteCommand(L"sc query " + name, output);
  return ParseScState(output, state);
}
}  // namespace

bool ParseScState(const std::wstring& output, uint32_t* state) {
  // A plain scan with the meaning of STATE\s*:\s*(\d+), first match.
  for (size_t at = output.find(L"STATE"); at != std::wstring::npos; at = output.find(L"STATE", at + 1)) {
    size_t i = at + 5;
    while (i < output.size() && Blank(output[i])) ++i;
    if (i >= output.size() || output[i] != L':') continue;
    ++i;
    while (i < output.size() && Blank(output[i])) ++i;
    if (i >= output.size() || !(output[i] >= L'0' && output[i] <= L'9')) continue;
    uint64_t v = 0;
    while (i < output.size() && output[i] >= L'0' && output[i] <= L'9') {
      v = v * 10 + (output[i] - L'0');
      // Example: the digits 99999999999 give 0xFFFFFFFF rather than their low 32 bits.
      if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;  // no wrap into a small, wrong state
      ++i;
    }
    *state = static_cast<uint32_t>(v);
    return true;
  }
  return false;
}

void StopServiceBeforeInstall(const std::wstring& name, const ProgressSink* sink, bool& stopPending) {
  if (name.empty()) return;
  const std::wstring query = L"sc query " + name;
  ReportLine(sink, L"执行: " + query);
  std::wstring output;
  N5ProExecuteCommand(query, output);
  // 1060 is the Win32 code for a service that does not exist; it is matched as text, along with
  // the Chinese and English messages.
  if (output.find(L"1060") != std::wstring::npos || output.find(L"指定的服务未安装") != std::wstring::npos ||
      output.find(L"does not exist") != std::wstring::npos) {
    ReportLine(sink, L"[" + name + L"] 服务未安装，跳过");
    return;
  }
  uint32_t state = 0;
  if (!ParseScState(output, &state)) {
    ReportLine(sink, L"[" + name + L"] 未能解析 STATE，跳过停止操作");
    return;
  }
  ReportLine(sink, Fmt(L"[%s] STATE : %lu %s", name, state, ServiceStateName(state)));
  const std::wstring stop = L"sc stop " + name;
  std::wstring ignored;
  // Stopped: nothing is done. Stop pending: the flag is set and no stop is sent. Running: stop,
  // wait 2 s, query again and report. Any other state: stop, wait 1.5 s, query again without a
  // report.
  switch (state) {
    case os::kServiceStopped:
      ReportLine(sink, L"[" + name + L"] 已停止，继续下一步");
      break;
    case os::kServiceStopPending:
      stopPending = true;
      ReportLine(sink, L"[" + name + L"] 处于 STOP_PENDING（服务可能已转内核）");
      break;
    case os::kServiceRunning: {
      ReportLine(sink, L"执行: " + stop);
      N5ProExecuteCommand(stop, ignored);
      os::os().clock().Sleep(2000);
      uint32_t after = 0;
      // If the second query cannot be parsed, stopPending keeps its previous value.
      if (QueryState(name, &after)) {
        ReportLine(sink, Fmt(L"[%s] 停止后 STATE : %lu %s", name, after, ServiceStateName(after)));
        if (after == os::kServiceStopPending) stopPending = true;
      }
      break;
    }
    default: {
      ReportLine(sink, L"执行: " + stop + L"（非 RUNNING/STOPPED，尝试停止）");
      N5ProExecuteCommand(stop, ignored);
      os::os().clock().Sleep(1500);
      uint32_t after = 0;
      if (QueryState(name, &after) && after == os::kServiceStopPending) stopPending = true;
      break;
    }
  }
}

void ReportSp1Progress(int percent, const wchar_t* stage, const ProgressSink& sink) {
  const std::wstring s = stage ? stage : L"";
  if (sink.onProgress) sink.onProgress(s.c_str(), percent, sink.userData);
  // Every call reaches onProgress, but the log line comes only at multiples of 10, which include 0
  // and 100. Example: 37 gives no line; 40 with stage "download" gives "正在下载 Windows 7 SP1 40%".
  if (percent != 0 && percent != 100 && percent % 10 != 0) return;
  // Stage names are compared ignoring case; a null or unknown stage reads as processing.
  const bool download = text::EqualsNoCase(s, L"download"), install = text::EqualsNoCase(s, L"install");
  const wchar_t* what = download ? L"正在下载 Windows 7 SP1" : install ? L"正在安装 Windows 7 SP1" : L"处理中";
  const wchar_t* english = download ? L"Downloading Windows 7 SP1" : install ? L"Installing Windows 7 SP1"
                                                                             : L"Processing";
  ReportLine(&sink, Fmt(L"%s %d%%", what, percent), Fmt(L"%s %d%%", english, percent));
}

bool NetRepairDoneThisRun() { return g_netRepairDone.load(); }

// exchange returns the previous value, so only the first caller sees false and gets true.
bool MarkNetRepairDoneThisRun() { return !g_netRepairDone.exchange(true); }

// Clears the flag so a test can take the once-only path again.
void ResetNetRepairDoneForTest() { g_netRepairDone.store(false); }

}  // namespace mendaro
