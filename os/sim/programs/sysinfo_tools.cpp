// The programs the log collection runs, on the simulated PC: chcp, systeminfo, wevtutil epl,
// reg query and findstr. Tests replace any of them with pc.procs().Add to script a failure.
#include <cstdlib>
#include <functional>

#include "os/sim/SimPc.h"
#include "os/text.h"

namespace sim {

namespace {

// With no argument, reports the call's console code page. If that is 0 (none set), it reports the
// system default instead.
uint32_t Chcp(ProgramCall& call) {
  if (call.args.empty()) {
    uint32_t cp = call.consoleCodePage ? call.consoleCodePage : call.pc->sys().codePage;
    call.Print(L"Active code page: " + std::to_wstring(cp) + L"\r\n");
    return 0;
  }
  // Only four code pages are accepted. A non-numeric argument parses as 0, so it is rejected with
  // exit 1.
  uint32_t cp = static_cast<uint32_t>(std::wcstoul(call.args[0].c_str(), nullptr, 10));
  if (cp != 936 && cp != 437 && cp != 1252 && cp != 65001) {
    call.Print(L"Invalid code page\r\n");
    return 1;
  }
  // Stored on the call; findstr in this file reads the same field before falling back to the
  // system page.
  call.consoleCodePage = cp;
  call.Print(L"Active code page: " + std::to_wstring(cp) + L"\r\n");
  return 0;
}

// Only the computer name and version numbers come from the simulated system; the rest is fixed
// text. The build number is printed twice.
uint32_t SystemInfo(ProgramCall& call) {
  auto& sys = call.pc->sys();
  std::wstring build = std::to_wstring(sys.version.build);
  call.Print(L"\r\n主机名:           " + sys.computerName +
             L"\r\nOS 名称:          Microsoft Windows 10 专业版"
             L"\r\nOS 版本:          " + std::to_wstring(sys.version.major) + L"." +
             std::to_wstring(sys.version.minor) + L"." + build + L" 暂缺 Build " + build +
             L"\r\n系统类型:         x64-based PC"
             L"\r\n物理内存总量:     16,229 MB\r\n");
  return 0;
}

// wevtutil epl <log> <file>: writes the exported log (a small stand-in of the binary format).
uint32_t Wevtutil(ProgramCall& call) {
  // Requires the verb epl, a log name and a target file. Anything else prints the parameter
  // message and exits 87.
  if (call.args.size() < 3 || !text::EqualsNoCase(call.args[0], L"epl")) {
    call.Print(L"The parameter is incorrect.\r\n");
    return 87;
  }
  uint32_t e = 0;
  // The export file is written from a fixed prefix followed by the log name in UTF-8.
  if (!call.pc->fs().WriteAll(call.args[2], "ElfFile\0" + text::ToUtf8(call.args[1]), &e)) {
    call.Print(L"Failed to export log " + call.args[1] + L". Access is denied.\r\n");
    // Exits with the file system's error, or 5 when none was reported.
    return e ? e : 5;
  }
  return 0;
}

// reg query <key> [/s] [/v <name>] [/reg:32|/reg:64]
uint32_t Reg(ProgramCall& call) {
  auto& a = call.args;
  if (a.size() < 2 || !text::EqualsNoCase(a[0], L"query")) {
    call.Print(L"ERROR: Invalid syntax.\r\n");
    return 1;
  }
  std::wstring key = a[1];
  bool recurse = false;
  std::wstring valueName;
  // The view defaults to 64-bit on 64-bit Windows, and a /reg:32 or /reg:64 switch overrides it. A
  // /v with no following name is ignored.
  os::RegView view = call.pc->sys().windows64 ? os::RegView::Bits64 : os::RegView::Default;
  for (size_t i = 2; i < a.size(); ++i) {
    if (text::EqualsNoCase(a[i], L"/s")) recurse = true;
    else if (text::EqualsNoCase(a[i], L"/v") && i + 1 < a.size()) valueName = a[++i];
    else if (text::EqualsNoCase(a[i], L"/reg:32")) view = os::RegView::Bits32;
    else if (text::EqualsNoCase(a[i], L"/reg:64")) view = os::RegView::Bits64;
  }
  // Splits at the first backslash: "HKLM\Software\X" gives root HKLM and path "Software\X". A bare
  // "HKCU" gives an empty path, meaning the root key itself.
  size_t cut = key.find(L'\\');
  std::wstring rootName = key.substr(0, cut), path = cut == std::wstring::npos ? L"" : key.substr(cut + 1);
  std::wstring shown;
  os::RegRoot root;
  // Only these two roots are recognized, in short or long form and ignoring case. Output always
  // uses the long name.
  if (text::EqualsNoCase(rootName, L"HKLM") || text::EqualsNoCase(rootName, L"HKEY_LOCAL_MACHINE")) {
    root = os::RegRoot::LocalMachine;
    shown = L"HKEY_LOCAL_MACHINE";
  } else if (text::EqualsNoCase(rootName, L"HKCU") || text::EqualsNoCase(rootName, L"HKEY_CURRENT_USER")) {
    root = os::RegRoot::CurrentUser;
    shown = L"HKEY_CURRENT_USER";
  } else {
    call.Print(L"ERROR: Invalid key name.\r\n");
    return 1;
  }
  auto& reg = call.pc->reg();
  if (!reg.KeyExists(root, path, view)) {
    call.Print(L"ERROR: The system was unable to find the specified registry key or value.\r\n");
    return 1;
  }
  int matches = 0;
  // Visits p and, with /s, its subkeys depth first. The named value is printed only where it
  // exists as REG_SZ or REG_EXPAND_SZ, decoded from UTF-16LE bytes; other types and missing values
  // are skipped silently.
  std::function<void(const std::wstring&)> walk = [&](const std::wstring& p) {
    uint32_t e = 0;
    if (!valueName.empty()) {
      auto v = reg.ReadValue(root, p, valueName, view, &e);
      if (v && (v->type == os::kRegSz || v->type == os::kRegExpandSz)) {
        call.Print(L"\r\n" + shown + L"\\" + p + L"\r\n    " + valueName +
                   (v->type == os::kRegSz ? L"    REG_SZ    " : L"    REG_EXPAND_SZ    ") +
                   text::FromUtf16LeBytes(v->data) + L"\r\n");
        ++matches;
      }
    }
    if (!recurse) return;
    auto subs = reg.EnumSubkeys(root, p, view, &e);
    if (subs)
      for (auto& s : *subs) walk(p + L"\\" + s);
  };
  walk(path);
  if (recurse) call.Print(L"\r\nEnd of search: " + std::to_wstring(matches) + L" match(es) found.\r\n");
  // Exits 0 when a value matched or no /v was given. Without /v the walk prints nothing except,
  // with /s, the end-of-search line.
  return matches > 0 || valueName.empty() ? 0 : 1;
}

// findstr [/i] <word>: the lines of its input that hold the word; 1 when none does.
uint32_t Findstr(ProgramCall& call) {
  // The first argument not starting with "/" is the word, and later ones are ignored. /i
  // upper-cases both sides before searching.
  bool ignoreCase = false;
  std::wstring word;
  for (auto& a : call.args) {
    if (text::EqualsNoCase(a, L"/i")) ignoreCase = true;
    else if (!a.empty() && a[0] != L'/' && word.empty()) word = a;
  }
  uint32_t cp = call.consoleCodePage ? call.consoleCodePage : call.pc->sys().codePage;
  // The input bytes are decoded with the console code page, or the system default when the console
  // has none.
  std::wstring in = SimSystem::DecodeCodePage(call.input, cp);
  bool any = false;
  size_t pos = 0;
  // Splits on \n and drops a trailing \r, so both CRLF and LF input work. A last line without a
  // newline is still checked, and a trailing newline adds no empty line.
  while (pos < in.size()) {
    size_t nl = in.find(L'\n', pos);
    std::wstring line = in.substr(pos, nl == std::wstring::npos ? std::wstring::npos : nl - pos);
    pos = nl == std::wstring::npos ? in.size() : nl + 1;
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    bool hit = ignoreCase ? text::Upper(line).find(text::Upper(word)) != std::wstring::npos
                          : line.find(word) != std::wstring::npos;
    // An empty word matches nothing, so with no word the output is empty and the exit code is 1.
    if (hit && !word.empty()) {
      call.Print(line + L"\r\n");
      any = true;
    }
  }
  return any ? 0 : 1;
}

}  // namespace

void InstallSysinfoTools(SimPc& pc) {
  pc.procs().Add(L"chcp", Chcp);
  pc.procs().Add(L"systeminfo", SystemInfo);
  pc.procs().Add(L"wevtutil", Wevtutil);
  pc.procs().Add(L"reg", Reg);
  pc.procs().Add(L"findstr", Findstr);
}

}  // namespace sim
