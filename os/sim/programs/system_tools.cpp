/*
 * Registers four simulated command-line programs whose behaviour comes from a shared
 * SimSystemTools record: pnputil prints and removes entries of its driverStore, takeown rewrites
 * owners of file nodes, icacls can clear a node's read and write denials, and netsh counts winsock
 * resets. Each handler reads call.args by position, prints through call.Print and returns an exit
 * code. Several of those codes and outputs are fields of the record, so a test can script
 * failures.
 */
#include "os/sim/programs/system_tools.h"

#include <algorithm>

#include "os/sim/SimPc.h"
#include "os/text.h"

namespace sim {

namespace {

// Builds the pnputil -e text from driverStore in its order, one block per package; an empty store
// yields only the title line and a blank line.
std::wstring Listing(const SimSystemTools& t, bool chinese) {
  std::wstring out = chinese ? L"Microsoft PnP 工具\r\n\r\n" : L"Microsoft PnP Utility\r\n\r\n";
  for (const auto& p : t.driverStore) {
    if (chinese) {
      out += L"发布名称:            " + p.publishedName + L"\r\n";
      out += L"驱动程序程序包提供程序:  " + p.provider + L"\r\n";
      out += L"类:                  " + p.className + L"\r\n";
      out += L"驱动程序版本和日期:  " + p.version + L"\r\n";
      out += L"签名者姓名:          Microsoft Windows Hardware Compatibility Publisher\r\n\r\n";
    } else {
      out += L"Published name :            " + p.publishedName + L"\r\n";
      out += L"Driver package provider :   " + p.provider + L"\r\n";
      out += L"Class :                     " + p.className + L"\r\n";
      out += L"Driver version and date :   " + p.version + L"\r\n";
      out += L"Signer name :               Microsoft Windows Hardware Compatibility Publisher\r\n\r\n";
    }
  }
  return out;
}

uint32_t Pnputil(SimSystemTools& t, ProgramCall& call) {
  const bool chinese = call.pc->sys().languages.userUi == 0x0804;
  const auto& a = call.args;
  if (a.size() == 1 && text::EqualsNoCase(a[0], L"-e")) {
    call.Print(t.listingOverride ? *t.listingOverride : Listing(t, chinese));
    return 0;
  }
  if (a.size() == 3 && text::EqualsNoCase(a[0], L"-f") && text::EqualsNoCase(a[1], L"-d")) {
    // A nonzero entry refuses the deletion and leaves the package in place, while a zero entry or
    // no entry goes on to the normal lookup. The lookup uses the lower-cased argument, so entries
    // need lower-case names to match.
    auto code = t.deleteExitCodes.find(text::Lower(a[2]));
    if (code != t.deleteExitCodes.end() && code->second != 0) {
      call.Print(chinese ? L"删除驱动程序包失败: 另一个设备正在使用该 INF。\r\n"
                         : L"Deleting the driver package failed : One or more devices are presently installed using the specified INF.\r\n");
      return code->second;
    }
    auto it = std::find_if(t.driverStore.begin(), t.driverStore.end(), [&](const SimDriverPackage& p) {
      return text::EqualsNoCase(p.publishedName, a[2]);
    });
    if (it == t.driverStore.end()) {
      call.Print(chinese ? L"删除驱动程序包失败: 系统找不到指定的文件。\r\n"
                         : L"Deleting the driver package failed : The system cannot find the file specified.\r\n");
      return 2;
    }
    // The name is recorded as typed, not as stored, e.g. "OEM12.INF" for a stored "oem12.inf".
    t.driverStore.erase(it);
    t.deleted.push_back(a[2]);
    call.Print(chinese ? L"已删除驱动程序包。\r\n" : L"Driver package deleted successfully.\r\n");
    return 0;
  }
  call.Print(L"Microsoft PnP Utility\r\n\r\nUsage: pnputil [-f | -i] [ -? | -a | -d | -e ] <filename>\r\n");
  return 87;
}

// takeown /f "<folder>" [/a] [/r /d y]: the caller's own account becomes the owner, or with
// /a the Administrators group; with /r everything below too (junctions are not entered).
uint32_t Takeown(SimSystemTools& t, ProgramCall& call) {
  const auto& a = call.args;
  if (a.size() < 2 || !text::EqualsNoCase(a[0], L"/f")) return 1;
  auto& fs = call.pc->fs();
  if (!fs.Exists(a[1])) return 1;
  if (t.takeownMs) call.pc->simClock().Advance(t.takeownMs);
  bool group = false, recursive = false;
  // Flags are read from the third argument on, in any order; other arguments such as "/d y" are
  // ignored.
  for (size_t i = 2; i < a.size(); ++i) {
    group = group || text::EqualsNoCase(a[i], L"/a");
    recursive = recursive || text::EqualsNoCase(a[i], L"/r");
  }
  const std::wstring owner = group ? L"S-1-5-32-544" : SimSecurity::kAdminUserSid;
  // Only the top is resolved through junctions, and listed paths are compared by their stored
  // keys. Example: with /r, top "C:\Data" matches "C:\Data\x" but not "C:\DataX", because the
  // separator is part of the prefix.
  const std::wstring top = SimFiles::Key(fs.Resolve(a[1]));
  for (const std::wstring& path : fs.ListAll()) {
    const std::wstring key = SimFiles::Key(path);
    if (key == top || (recursive && key.compare(0, top.size() + 1, top + L"\\") == 0))
      if (SimNode* n = fs.Node(path)) n->owner = owner;
  }
  return t.takeownExitCode;
}

// icacls "<folder>" /grant <sid>:F [/t] /c
uint32_t Icacls(SimSystemTools& t, ProgramCall& call) {
  const auto& a = call.args;
  // a[0] is the path and a[2] the grant; no /t flag is read, so only the named node changes.
  if (a.size() < 3 || !text::EqualsNoCase(a[1], L"/grant")) return 87;
  SimNode* node = call.pc->fs().Node(a[0]);
  if (!node) return 2;
  if (t.icaclsRepairs && (text::EqualsNoCase(a[2], L"*S-1-5-32-544:F") ||
                          text::EqualsNoCase(a[2], L"*S-1-5-32-544:(OI)(CI)F"))) {
    node->denyRead = false;
    node->denyWrite = false;
  }
  return t.icaclsExitCode;
}

uint32_t Netsh(SimSystemTools& t, ProgramCall& call) {
  const auto& a = call.args;
  // Only "winsock reset" is recognised; a nonzero netshExitCode refuses it without counting a
  // reset.
  if (a.size() == 2 && text::EqualsNoCase(a[0], L"winsock") && text::EqualsNoCase(a[1], L"reset")) {
    if (t.netshExitCode != 0) {
      call.Print(L"The requested operation requires elevation (Run as administrator).\r\n");
      return t.netshExitCode;
    }
    ++t.winsockResets;
    call.Print(L"\r\nSucessfully reset the Winsock Catalog.\r\nYou must restart the computer in order to complete the reset.\r\n\r\n");
    return 0;
  }
  return 1;
}

}  // namespace

void InstallSystemTools(SimPc& pc, SimSystemTools& tools) {
  SimSystemTools* t = &tools;
  // Each lambda keeps a pointer to the record, so the record must outlive the PC's program table;
  // fields changed after installation take effect on the next call.
  pc.procs().Add(L"pnputil", [t](ProgramCall& c) { return Pnputil(*t, c); });
  pc.procs().Add(L"takeown", [t](ProgramCall& c) { return Takeown(*t, c); });
  pc.procs().Add(L"icacls", [t](ProgramCall& c) { return Icacls(*t, c); });
  pc.procs().Add(L"netsh", [t](ProgramCall& c) { return Netsh(*t, c); });
}

}  // namespace sim
