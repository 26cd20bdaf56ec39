#include "drivers/programdata_access.h"

#include <atomic>

#include "core/format.h"
#include "core/trust/safe_folders.h"
#include "core/process_runner.h"
#include "core/repair_log.h"
#include "os/Os.h"

namespace mendaro {

namespace {
constexpr const char* kRepairTag = "N5ProRepairProgramDataPermissions";
// The Administrators group by its SID: the group's name is translated on non-English Windows
// ("Administrators" does not exist on a Chinese system), the SID is the same everywhere.
constexpr const wchar_t* kAdministratorsSid = L"*S-1-5-32-544";
}  // namespace

std::wstring SystemToolsFolder() {
  auto& sys = os::os().system();
  std::wstring windows = sys.FolderPath(os::Folder::Windows);
  if (windows.empty()) return L"C:\\Windows\\System32";
  return windows + (sys.IsWow64() ? L"\\Sysnative" : L"\\System32");
}

std::wstring ProgramDataFolder() {
  std::wstring folder = os::os().system().FolderPath(os::Folder::ProgramData);
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  if (folder.empty()) return L"C:\\ProgramData";
  return folder;
}

bool ProgramDataAccessible() {
  auto& fs = os::os().files();
  const std::wstring folder = ProgramDataFolder();
  if (!fs.IsFolder(folder)) return false;
  uint32_t e = 0;
  if (!fs.Find(folder + L"\\*", &e)) return false;
  // Listing alone is not enough: the runtime and the repair log need to create files here.
  const std::wstring probe =
      folder + L"\\" + Fmt(L"__n5repair_probe_%lu.tmp", static_cast<uint32_t>(os::os().clock().TickCount64()));
  if (!fs.CreateExclusive(probe, "", &e)) return false;
  fs.Delete(probe, &e);
  return true;
}

namespace {

std::atomic<int> repairOnce{0};

// One tool run with the limit; false when it could not start or was stopped at the limit
// (both reported), else *code holds its exit code.
bool RunTool(const std::wstring& program, const std::wstring& arguments, const ProgressSink* sink,
             uint32_t* code) {
  const std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  LogDebug(kRepairTag, L"cmd=%s", commandLine);
  os::ProgramRun run =
      os::os().security().RunAndWaitAtMost(program, commandLine, L"", kProgramDataToolTimeoutMs);
  if (!run.started) {
    ReportLine(sink, Fmt(L"无法启动: %s，错误 %lu", program, run.error));
    LogError(kRepairTag, run.error, L"CreateProcess failed");
    return false;
  }
  if (run.error == os::err::kTimeout) {
    ReportLine(sink, Fmt(L"命令超过 %lu 秒未完成，已停止: %s", kProgramDataToolTimeoutMs / 1000,
                         commandLine));
    LogError(kRepairTag, run.error, L"timed out: %s", commandLine);
    return false;
  }
  *code = run.exitCode;
  LogDebug(kRepairTag, L"exitCode=%lu", run.exitCode);
  return true;
}

}  // namespace

void ResetProgramDataRepairOnceFlag() { repairOnce.store(0); }

bool N5ProRepairProgramDataPermissions(const ProgressSink* sink) {
  // Once per process: the probe can keep failing for reasons no repair mends (security
  // software that blocks the probe file), and every start would run the tools again.
  int expected = 0;
  if (!repairOnce.compare_exchange_strong(expected, 1)) {
    ReportLine(sink, L"ProgramData 权限修复本次运行已执行过，不再重复");
    LogInfo(kRepairTag, L"already run in this process");
    return false;
  }
  if (!IsUserAdmin() && !IsProcessElevated())
    ReportLine(sink, L"修复 ProgramData 权限需要管理员权限",
               L"Repairing the ProgramData permissions needs administrator rights");
  const std::wstring folder = ProgramDataFolder();
  const std::wstring korvel = folder + L"\\korvel";
  const std::wstring tools = SystemToolsFolder();
  LogInfo(kRepairTag, L"start %s", folder);
  ReportLine(sink, Fmt(L"正在修复 ProgramData 目录权限（takeown + icacls，每条命令最多 %lu 秒）...",
                       kProgramDataToolTimeoutMs / 1000));
  ReportLine(sink, L"目标目录: " + folder);

  // The folder itself only: other applications' data below it keeps its owners and rights.
  // The grant is inherited by what is created in it from now on.
  // /a: the Administrators group becomes the owner, not this administrator's own account,
  // which the trust rule does not count as a trusted owner (every later walk through
  // ProgramData would refuse it: no log, no downloads, no repair).
  uint32_t code = 0;
  if (!RunTool(tools + L"\\takeown.exe", L"/f \"" + folder + L"\" /a", sink, &code)) return false;
  if (code != 0) LogDebug(kRepairTag, L"takeown exitCode=%lu", code);
  if (!RunTool(tools + L"\\icacls.exe",
               L"\"" + folder + L"\" /grant " + kAdministratorsSid + L":(OI)(CI)F /c", sink, &code))
    return false;
  if (code != 0) LogDebug(kRepairTag, L"icacls exitCode=%lu", code);

  // The maker's own tree, whole; not when it is a junction that leads elsewhere.
  uint32_t e = 0;
  const os::FolderTrust trust = os::os().security().CheckFolder(korvel, &e);
  if (trust == os::FolderTrust::ReparsePoint || trust == os::FolderTrust::NotAFolder) {
    ReportLine(sink, Fmt(L"跳过 %s（%s）", korvel, FolderTrustText(trust)));
    LogError(kRepairTag, 0, L"skip %s (%s)", korvel, FolderTrustText(trust));
  } else if (trust != os::FolderTrust::Missing) {
    ReportLine(sink, L"目标目录: " + korvel);
    if (!RunTool(tools + L"\\takeown.exe", L"/f \"" + korvel + L"\" /a /r /d y", sink, &code))
      return false;
    // takeown routinely reports a few locked files; the second probe decides.
    if (code != 0) LogDebug(kRepairTag, L"takeown exitCode=%lu (partial errors are common)", code);
    if (!RunTool(tools + L"\\icacls.exe",
                 L"\"" + korvel + L"\" /grant " + kAdministratorsSid + L":(OI)(CI)F /t /c /l", sink,
                 &code))
      return false;
    if (code != 0) LogDebug(kRepairTag, L"icacls exitCode=%lu", code);
  }

  ReportLine(sink, L"ProgramData 权限修复命令已执行完成");
  LogInfo(kRepairTag, L"done");
  return true;
}

bool CheckProgramDataAccess(const ProgressSink* sink) {
  ReportSectionTitle(sink, L"检测ProgramData目录权限：");
  if (ProgramDataAccessible()) {
    ReportLine(sink, L"ProgramData 目录可正常访问");
    ReportSectionEnd(sink);
    return true;
  }
  ReportLine(sink, L"无法访问 ProgramData 目录，尝试修复权限...",
             L"The ProgramData folder is not accessible; trying to repair its permissions...");
  if (!N5ProRepairProgramDataPermissions(sink)) {
    ReportLine(sink, L"ProgramData 权限修复失败，后续下载可能失败",
               L"ProgramData permission repair failed; later downloads may fail");
    ReportSectionEnd(sink);
    return false;
  }
  os::os().clock().Sleep(1000);
  if (!ProgramDataAccessible()) {
    ReportLine(sink, L"ProgramData 仍无法访问，后续下载可能失败",
               L"ProgramData is still not accessible; later downloads may fail");
    ReportSectionEnd(sink);
    return false;
  }
  ReportLine(sink, L"ProgramData 权限修复成功");
  ReportSectionEnd(sink);
  return true;
}

}  // namespace mendaro
